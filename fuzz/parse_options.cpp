// Fuzzes testkit::parse_options. The input is split at NUL bytes; the first
// byte is the processor count, a part "=NAME=VALUE" sets an environment
// variable, every other part is an argument. Whatever comes in, the parse
// ends in options with at least one thread or in a one-line usage error.

#include "testkit/options.hpp"

#include "selftest/common/test_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "parse_options: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned hardware_threads = data[0];
    std::vector<std::string> args;
    std::map<std::string, std::string, std::less<>> environment;
    for (std::string& part : split_at_nul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1))) {
        if (const std::size_t equals = part.find('=', 1); part.starts_with('=') && equals != std::string::npos) {
            environment.insert_or_assign(part.substr(1, equals - 1), part.substr(equals + 1));
        } else {
            args.push_back(std::move(part));
        }
    }
    const testkit::EnvLookup env = [&environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };

    const auto parsed = testkit::parse_options(args, env, hardware_threads);
    if (const auto* error = std::get_if<testkit::UsageError>(&parsed)) {
        check(!error->message.empty(), "a usage error without a message");
        check(error->message.find_first_of("\r\n") == std::string::npos, "a usage error of more than one line");
    } else {
        check(std::get<testkit::Options>(parsed).test_threads >= 1, "options with no thread to run on");
    }
    return 0;
}
