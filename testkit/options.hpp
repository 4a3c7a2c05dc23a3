#pragma once

// The runner's command line and environment settings, parsed by a pure
// function, and its --help text.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace testkit {

// When the console report is coloured.
enum class ColorChoice { automatic, always, never };

// How the console report shows each result: a line, or one character.
enum class Format { pretty, terse };

// What a run whose filters select no test does: end quietly with 0, warn on
// standard error and end with 0, or warn and end with 101.
enum class NoTests { pass, warn, fail };

// Which tests marked ignored run: none, only those, or those with the rest.
enum class IgnoredTests { skip, only, include };

// What one run of a test program is asked to do.
struct Options {
    std::vector<std::string> filters;            // a test is selected when any matches its name; none selects all
    std::vector<std::string> skips;              // a test any of these matches is left out
    bool exact = false;                          // filters and skips match whole names, not parts
    std::size_t test_threads = 1;                // most tests running at once, at least 1
    bool capture = true;                         // keep each test's output, shown for failures only
    bool show_output = false;                    // show the kept output of passing tests too
    bool list = false;                           // print the selected tests instead of running them
    bool help = false;                           // print the usage instead of running anything
    std::optional<std::string> junit;            // where to write a JUnit XML report as well, never empty
    ColorChoice color = ColorChoice::automatic;  // automatic: only when standard output is a terminal
    Format format = Format::pretty;
    bool keep_tmp = false;  // failed tests keep their temporary files
    NoTests no_tests = NoTests::warn;
    IgnoredTests ignored = IgnoredTests::skip;
    bool report_time = false;                // each result line shows how long the test ran
    std::vector<std::string> program_flags;  // the test program's own flags given, each once

    bool operator==(const Options&) const = default;
};

// Why a command line cannot be followed: one line, without an "error: " prefix.
struct UsageError {
    std::string message;

    bool operator==(const UsageError&) const = default;
};

// The value of one environment variable, or no value when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Reads `args` (the command line without the program name), then
// TESTKIT_THREADS, TESTKIT_NOCAPTURE, TESTKIT_KEEP_TMP, TESTKIT_NO_TESTS,
// NO_COLOR and TERM through `env`; a non-empty NO_COLOR, or TERM=dumb, turns
// an automatic colour choice into never.
// `hardware_threads` is the default thread count, 0 counting as 1.
// `program_flags` are flags the test program takes besides the runner's
// (no value); each given lands in Options::program_flags. Pure: no I/O, no
// global state. Throws only what `env` or an allocation throws.
std::variant<Options, UsageError> parse_options(std::span<const std::string> args, const EnvLookup& env,
                                                unsigned hardware_threads,
                                                std::span<const std::string_view> program_flags = {});

// The --help text of a test program started as `program`, ending in a newline;
// `program_settings`, lines that describe the program's own environment
// settings, follow the runner's.
std::string usage(std::string_view program, std::string_view program_settings = {});

}  // namespace testkit
