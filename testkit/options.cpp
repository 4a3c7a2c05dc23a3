#include "testkit/options.hpp"

#include <charconv>
#include <system_error>

namespace testkit {
namespace {

constexpr std::string_view threads_variable = "TESTKIT_THREADS";
constexpr std::string_view nocapture_variable = "TESTKIT_NOCAPTURE";

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Plain decimal digits only: from_chars on an unsigned type already refuses a
// sign and leading spaces, so only the remainder and zero are left to check.
std::optional<std::size_t> positive_whole_number(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value == 0) {
        return std::nullopt;
    }
    return value;
}

UsageError bad_thread_count(std::string_view source, std::string_view value) {
    return {std::string(source) + " must be a positive whole number, got " + quoted(value)};
}

}  // namespace

std::variant<Options, UsageError> parse_options(std::span<const std::string> args,
                                                const EnvLookup& env,
                                                unsigned hardware_threads) {
    Options options;
    options.test_threads = hardware_threads == 0 ? 1 : hardware_threads;
    bool threads_given = false;
    bool options_ended = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" names no option, so it is a filter.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            options.filters.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string> attached;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = std::string_view(arg).substr(0, equals);
            attached = arg.substr(equals + 1);
        }

        if (name == "--skip" || name == "--test-threads") {
            std::string value;
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return UsageError{std::string(name) + " needs a value"};
            }
            if (name == "--skip") {
                options.skips.push_back(std::move(value));
                continue;
            }
            const auto count = positive_whole_number(value);
            if (!count) {
                return bad_thread_count(name, value);
            }
            options.test_threads = *count;
            threads_given = true;
            continue;
        }

        if (attached) {
            return UsageError{"unknown option " + quoted(arg)};
        } else if (arg == "--exact") {
            options.exact = true;
        } else if (arg == "--nocapture") {
            options.capture = false;
        } else if (arg == "--show-output") {
            options.show_output = true;
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else {
            return UsageError{"unknown option " + quoted(arg)};
        }
    }

    // Asking for help must work even when the environment holds a bad value.
    if (options.help) {
        return options;
    }
    if (!threads_given) {
        if (const auto value = env(threads_variable)) {
            const auto count = positive_whole_number(*value);
            if (!count) {
                return bad_thread_count(threads_variable, *value);
            }
            options.test_threads = *count;
        }
    }
    if (const auto value = env(nocapture_variable); value && *value != "0") {
        options.capture = false;
    }
    return options;
}

std::string usage(std::string_view program) {
    return "Usage: " + std::string(program) + " [OPTIONS] [FILTER...]\n"
           "\n"
           "Runs the tests whose names contain any FILTER, or all tests without one.\n"
           "\n"
           "Options:\n"
           "    --exact             FILTER and --skip match whole test names only\n"
           "    --skip FILTER       leave out the tests FILTER matches (repeatable)\n"
           "    --test-threads N    run at most N tests at once (default: one per CPU)\n"
           "    --nocapture         let tests write to the console directly\n"
           "    --show-output       show the output of passing tests too\n"
           "    --list              list the selected tests instead of running them\n"
           "    -h, --help          print this text\n"
           "    --                  take every later argument as a FILTER\n"
           "\n"
           "Environment:\n"
           "    TESTKIT_THREADS     thread count when --test-threads is not given\n"
           "    TESTKIT_NOCAPTURE   any value but 0 acts as --nocapture\n"
           "\n"
           "Exit status: 0 when every selected test passed, 101 otherwise.\n";
}

}  // namespace testkit
