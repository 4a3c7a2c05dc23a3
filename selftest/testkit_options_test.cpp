#include "testkit/options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace testkit {

void PrintTo(const Options& options, std::ostream* out) {
    const auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            text += "\"" + item + "\" ";
        }
        return "[" + text + "]";
    };
    *out << "{filters " << list(options.filters) << ", skips " << list(options.skips)
         << ", exact " << options.exact << ", test_threads " << options.test_threads
         << ", capture " << options.capture << ", show_output " << options.show_output
         << ", list " << options.list << ", help " << options.help << "}";
}

void PrintTo(const UsageError& error, std::ostream* out) {
    *out << "error \"" << error.message << "\"";
}

}  // namespace testkit

namespace {

using testkit::Options;
using testkit::UsageError;
using Env = std::map<std::string, std::string>;
using Expected = std::variant<Options, UsageError>;

constexpr unsigned hardware_threads = 8;

struct Case {
    std::string label;
    std::vector<std::string> args;
    Env env;
    unsigned hardware;
    Expected expected;
};

// `edit` turns the defaults (capture on, hardware_threads threads) into the
// expected Options; a non-empty `error` expects that message instead.
Case make_case(std::string label, std::vector<std::string> args, Env env, void (*edit)(Options&),
               std::string error = {}, unsigned hardware = hardware_threads) {
    Options options;
    options.test_threads = hardware_threads;
    if (edit != nullptr) {
        edit(options);
    }
    Expected expected = error.empty() ? Expected(options) : Expected(UsageError{error});
    return {std::move(label), std::move(args), std::move(env), hardware, std::move(expected)};
}

std::string bad_count(const std::string& source, const std::string& value) {
    return source + " must be a positive whole number, got \"" + value + "\"";
}

const std::vector<Case> cases = {
    make_case("no arguments", {}, {}, [](Options&) {}),
    make_case("free arguments are filters", {"alpha", "beta"}, {},
              [](Options& o) { o.filters = {"alpha", "beta"}; }),
    make_case("exact", {"--exact", "alpha"}, {}, [](Options& o) { o.exact = true; o.filters = {"alpha"}; }),
    make_case("skip repeated", {"--skip", "a", "x", "--skip", "b"}, {},
              [](Options& o) { o.skips = {"a", "b"}; o.filters = {"x"}; }),
    make_case("skip with attached value", {"--skip=a"}, {}, [](Options& o) { o.skips = {"a"}; }),
    make_case("skip takes the next argument even when it looks like an option", {"--skip", "--exact"}, {},
              [](Options& o) { o.skips = {"--exact"}; }),
    make_case("after -- everything is a filter", {"--", "--exact"}, {},
              [](Options& o) { o.filters = {"--exact"}; }),
    make_case("test threads", {"--test-threads", "3"}, {}, [](Options& o) { o.test_threads = 3; }),
    make_case("test threads attached", {"--test-threads=12"}, {}, [](Options& o) { o.test_threads = 12; }),
    make_case("last test threads wins", {"--test-threads", "3", "--test-threads", "5"}, {},
              [](Options& o) { o.test_threads = 5; }),
    make_case("zero threads", {"--test-threads", "0"}, {}, nullptr, bad_count("--test-threads", "0")),
    make_case("negative threads", {"--test-threads", "-1"}, {}, nullptr, bad_count("--test-threads", "-1")),
    make_case("word for threads", {"--test-threads", "abc"}, {}, nullptr, bad_count("--test-threads", "abc")),
    make_case("trailing junk", {"--test-threads", "2x"}, {}, nullptr, bad_count("--test-threads", "2x")),
    make_case("plus sign", {"--test-threads=+2"}, {}, nullptr, bad_count("--test-threads", "+2")),
    make_case("empty threads", {"--test-threads", ""}, {}, nullptr, bad_count("--test-threads", "")),
    make_case("overflowing threads", {"--test-threads", "99999999999999999999999"}, {}, nullptr,
              bad_count("--test-threads", "99999999999999999999999")),
    make_case("hardware reporting 0 means one thread", {}, {}, [](Options& o) { o.test_threads = 1; }, {}, 0),
    make_case("threads from the environment", {}, {{"TESTKIT_THREADS", "5"}},
              [](Options& o) { o.test_threads = 5; }),
    make_case("bad threads in the environment", {}, {{"TESTKIT_THREADS", "abc"}}, nullptr,
              bad_count("TESTKIT_THREADS", "abc")),
    make_case("zero threads in the environment", {}, {{"TESTKIT_THREADS", "0"}}, nullptr,
              bad_count("TESTKIT_THREADS", "0")),
    make_case("empty threads in the environment", {}, {{"TESTKIT_THREADS", ""}}, nullptr,
              bad_count("TESTKIT_THREADS", "")),
    make_case("option beats environment", {"--test-threads", "2"}, {{"TESTKIT_THREADS", "5"}},
              [](Options& o) { o.test_threads = 2; }),
    make_case("option beats a bad environment value", {"--test-threads", "2"}, {{"TESTKIT_THREADS", "abc"}},
              [](Options& o) { o.test_threads = 2; }),
    make_case("nocapture", {"--nocapture"}, {}, [](Options& o) { o.capture = false; }),
    make_case("TESTKIT_NOCAPTURE=0 keeps capture", {}, {{"TESTKIT_NOCAPTURE", "0"}}, [](Options&) {}),
    make_case("TESTKIT_NOCAPTURE=1", {}, {{"TESTKIT_NOCAPTURE", "1"}}, [](Options& o) { o.capture = false; }),
    make_case("TESTKIT_NOCAPTURE=yes", {}, {{"TESTKIT_NOCAPTURE", "yes"}}, [](Options& o) { o.capture = false; }),
    make_case("TESTKIT_NOCAPTURE empty", {}, {{"TESTKIT_NOCAPTURE", ""}}, [](Options& o) { o.capture = false; }),
    make_case("show output", {"--show-output"}, {}, [](Options& o) { o.show_output = true; }),
    make_case("list", {"--list", "alpha"}, {}, [](Options& o) { o.list = true; o.filters = {"alpha"}; }),
    make_case("help", {"--help"}, {}, [](Options& o) { o.help = true; }),
    make_case("short help", {"-h"}, {}, [](Options& o) { o.help = true; }),
    make_case("help despite a bad environment", {"-h"}, {{"TESTKIT_THREADS", "abc"}},
              [](Options& o) { o.help = true; }),
    make_case("unknown long option", {"--frobnicate"}, {}, nullptr, "unknown option \"--frobnicate\""),
    make_case("unknown short option", {"-x"}, {}, nullptr, "unknown option \"-x\""),
    make_case("flag with a value", {"--exact=yes"}, {}, nullptr, "unknown option \"--exact=yes\""),
    make_case("skip without value", {"alpha", "--skip"}, {}, nullptr, "--skip needs a value"),
    make_case("test threads without value", {"--test-threads"}, {}, nullptr, "--test-threads needs a value"),
};

TEST(ParseOptions, FollowsTheCommandLineAndTheEnvironment) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const testkit::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.env.find(std::string(name));
            return found != c.env.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        EXPECT_EQ(testkit::parse_options(c.args, env, c.hardware), c.expected);
    }
}

TEST(Usage, NamesTheProgramAndEveryOption) {
    const std::string text = testkit::usage("demo");
    EXPECT_TRUE(text.starts_with("Usage: demo "));
    for (const char* word : {"--exact", "--skip", "--test-threads", "--nocapture", "--show-output", "--list",
                             "--help", "TESTKIT_THREADS", "TESTKIT_NOCAPTURE"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
}

}  // namespace
