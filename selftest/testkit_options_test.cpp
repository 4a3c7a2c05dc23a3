// The runner's command line and environment settings, parsed by a pure
// function and judged by a table, and its --help text.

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
    // Each item is quoted and followed by a space, so a list holding one empty string prints as
    // ["" ] and an empty list as []. The items a and b print as ["a" "b" ].
    const auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& item : items) {
            text += "\"" + item + "\" ";
        }
        return "[" + text + "]";
    };
    *out << "{filters " << list(options.filters) << ", skips " << list(options.skips) << ", exact " << options.exact
         << ", test_threads " << options.test_threads << ", capture " << options.capture << ", show_output "
         << options.show_output << ", list " << options.list << ", help " << options.help << ", junit \""
         << options.junit.value_or("<none>") << "\", color " << static_cast<int>(options.color) << ", format "
         << static_cast<int>(options.format) << ", keep_tmp " << options.keep_tmp << ", no_tests "
         << static_cast<int>(options.no_tests) << ", ignored " << static_cast<int>(options.ignored) << ", report_time "
         << options.report_time << "}";
}

// The counterpart for the other alternative of Expected: a row that expected settings but got a
// refusal, or the reverse, shows the refusal's message in the failure. It sits in namespace
// testkit for the same lookup reason.
void PrintTo(const UsageError& error, std::ostream* out) {
    *out << "error \"" << error.message << "\"";
}

}  // namespace testkit

namespace {

using testkit::ColorChoice;
using testkit::Format;
using testkit::IgnoredTests;
using testkit::NoTests;
using testkit::Options;
using testkit::UsageError;
using Env = std::map<std::string, std::string>;
using Expected = std::variant<Options, UsageError>;

// The processor count that rows pass to the parser unless they name another. It is fixed so that
// the expected thread count does not depend on the machine running the tests, and it differs from
// every count the rows ask for (1, 2, 3, 5 and 12), so a setting that was ignored shows up as 8.
constexpr unsigned hardware_threads = 8;

// One row of the table: the inputs of a parse_options call and the complete result it must give.
// Because the whole Options is compared, a row also checks that the settings it does not mention
// keep their defaults.
struct Case {
    std::string label;
    // The arguments without the program's name: an empty list stands for a bare call, and a first
    // element such as "alpha" is already a filter.
    std::vector<std::string> args;
    // The whole environment the parser can see for this row. A name missing from the map is unset,
    // while a name mapped to "" is set but empty, and the two can differ: an empty
    // TESTKIT_NOCAPTURE turns capture off, yet an empty NO_COLOR changes nothing.
    Env env;
    // The processor count handed to the parser as its default number of threads. It may be 0, for
    // which one thread is expected.
    unsigned hardware;
    // Either the settings or the refusal, never both, so a row with a bad argument expects no
    // partly filled Options.
    Expected expected;
};

// `edit` turns the defaults (capture on, hardware_threads threads) into the
// expected Options; a non-empty `error` expects that message instead.
Case make_case(std::string label, std::vector<std::string> args, Env env, void (*edit)(Options&),
               std::string error = {}, unsigned hardware = hardware_threads) {
    Options options;
    // This is the constant and not the `hardware` parameter, so a row that passes another count
    // must state the resulting threads itself. The row with hardware 0 does so by setting
    // test_threads to 1; without that edit it would expect 8.
    options.test_threads = hardware_threads;
    // Rows that expect a refusal pass nullptr, since they have no settings to describe. The
    // parameter is a plain function pointer, so a row's lambda converts to it only if it captures
    // nothing.
    if (edit != nullptr) {
        edit(options);
    }
    // The text alone decides which alternative is expected: with a non-empty `error`, whatever
    // `edit` did to the options is dropped. It follows that an empty message cannot be expected
    // through this helper.
    Expected expected = error.empty() ? Expected(options) : Expected(UsageError{error});
    return {std::move(label), std::move(args), std::move(env), hardware, std::move(expected)};
}

// Builds the refusal shared by the option and the environment variable, which differ only in the
// name put first: "--test-threads" and "0" give: --test-threads must be a positive whole number,
// got "0". The value goes in unchanged, so a row whose value holds a control character writes its
// message out instead, with the newline of "2\n" shown as \x0a.
std::string bad_count(const std::string& source, const std::string& value) {
    return source + " must be a positive whole number, got \"" + value + "\"";
}

// Built before main runs, one row per rule. Several rules recur across options. A setting with one
// value is refused when given twice, even with equal values, while --skip adds up. An option
// outranks its environment variable, and a bad value in that variable then goes unreported:
// --test-threads 2 with TESTKIT_THREADS=abc gives 2 threads. --help and --list also succeed
// despite a bad thread count in the environment, but a bad argument is refused even beside --help.
// A new option needs rows for each of these that applies to it.
const std::vector<Case> cases = {
    make_case("no arguments", {}, {}, [](Options&) {}),
    make_case("free arguments are filters", {"alpha", "beta"}, {},
              [](Options& o) {
                  // Filters are compared as a vector, so they must arrive in the order given.
                  o.filters = {"alpha", "beta"};
              }),
    make_case("exact", {"--exact", "alpha"}, {},
              [](Options& o) {
                  o.exact = true;
                  // --exact takes no value, so the argument after it is an ordinary filter and is
                  // not swallowed.
                  o.filters = {"alpha"};
              }),
    make_case("skip repeated", {"--skip", "a", "x", "--skip", "b"}, {},
              [](Options& o) {
                  // Each --skip consumes exactly one argument. From --skip a x --skip b the parser
                  // takes a and b as values, and the x between them is left over as a filter.
                  o.skips = {"a", "b"};
                  o.filters = {"x"};
              }),
    make_case("skip with attached value", {"--skip=a"}, {}, [](Options& o) { o.skips = {"a"}; }),
    make_case("skip takes the next argument even when it looks like an option", {"--skip", "--exact"}, {},
              [](Options& o) { o.skips = {"--exact"}; }),
    make_case("after -- everything is a filter", {"--", "--exact"}, {}, [](Options& o) { o.filters = {"--exact"}; }),
    make_case("test threads", {"--test-threads", "3"}, {}, [](Options& o) { o.test_threads = 3; }),
    make_case("test threads attached", {"--test-threads=12"}, {}, [](Options& o) { o.test_threads = 12; }),
    make_case("test threads given twice", {"--test-threads", "3", "--test-threads", "5"}, {}, nullptr,
              "--test-threads given twice, \"3\" and then \"5\": give it once"),
    make_case("test threads given twice, once attached", {"--test-threads=3", "--test-threads", "3"}, {}, nullptr,
              "--test-threads given twice, \"3\" and then \"3\": give it once"),
    make_case("zero threads", {"--test-threads", "0"}, {}, nullptr, bad_count("--test-threads", "0")),
    make_case("negative threads", {"--test-threads", "-1"}, {}, nullptr, bad_count("--test-threads", "-1")),
    make_case("word for threads", {"--test-threads", "abc"}, {}, nullptr, bad_count("--test-threads", "abc")),
    make_case("trailing junk", {"--test-threads", "2x"}, {}, nullptr, bad_count("--test-threads", "2x")),
    make_case("plus sign", {"--test-threads=+2"}, {}, nullptr, bad_count("--test-threads", "+2")),
    make_case("empty threads", {"--test-threads", ""}, {}, nullptr, bad_count("--test-threads", "")),
    make_case("overflowing threads", {"--test-threads", "99999999999999999999999"}, {}, nullptr,
              bad_count("--test-threads", "99999999999999999999999")),
    make_case(
        "hardware reporting 0 means one thread", {}, {}, [](Options& o) { o.test_threads = 1; }, {}, 0),
    make_case("threads from the environment", {}, {{"TESTKIT_THREADS", "5"}}, [](Options& o) { o.test_threads = 5; }),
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
    make_case("list", {"--list", "alpha"}, {},
              [](Options& o) {
                  o.list = true;
                  // --list does not end parsing: the filter after it is still collected alongside
                  // the flag.
                  o.filters = {"alpha"};
              }),
    make_case("help", {"--help"}, {}, [](Options& o) { o.help = true; }),
    make_case("short help", {"-h"}, {}, [](Options& o) { o.help = true; }),
    make_case("help despite a bad environment", {"-h"}, {{"TESTKIT_THREADS", "abc"}},
              [](Options& o) { o.help = true; }),
    make_case("list despite a bad environment", {"--list"}, {{"TESTKIT_THREADS", "0"}},
              [](Options& o) { o.list = true; }),
    make_case("unknown long option", {"--frobnicate"}, {}, nullptr,
              "unknown option \"--frobnicate\"; --help lists every option"),
    make_case("unknown short option", {"-x"}, {}, nullptr, "unknown option \"-x\"; --help lists every option"),
    make_case("control characters shown escaped", {"--x\ny\r\x7f"}, {}, nullptr,
              "unknown option \"--x\\x0ay\\x0d\\x7f\"; --help lists every option"),
    make_case("a letter missing names the option meant", {"--exat", "alpha"}, {}, nullptr,
              "unknown option \"--exat\" (did you mean --exact?); --help lists every option"),
    make_case("a British spelling names the option meant", {"--colour=never"}, {}, nullptr,
              "unknown option \"--colour=never\" (did you mean --color?); --help lists every option"),
    make_case("one dash short names the option meant", {"-nocapture"}, {}, nullptr,
              "unknown option \"-nocapture\" (did you mean --nocapture?); --help lists every option"),
    make_case("part of a name names the whole", {"--threads", "2"}, {}, nullptr,
              "unknown option \"--threads\" (did you mean --test-threads?); --help lists every option"),
    make_case("an underscore for a dash names the option meant", {"--test_threads=2"}, {}, nullptr,
              "unknown option \"--test_threads=2\" (did you mean --test-threads?); --help lists every option"),
    make_case("newline in environment threads", {}, {{"TESTKIT_THREADS", "2\n"}}, nullptr,
              "TESTKIT_THREADS must be a positive whole number, got \"2\\x0a\""),
    make_case("flag with a value", {"--exact=yes"}, {}, nullptr, "--exact takes no value, got \"--exact=yes\""),
    make_case("skip without value", {"alpha", "--skip"}, {}, nullptr, "--skip needs a value"),
    make_case("test threads without value", {"--test-threads"}, {}, nullptr, "--test-threads needs a value"),
    make_case("junit", {"--junit", "out/report.xml"}, {}, [](Options& o) { o.junit = "out/report.xml"; }),
    make_case("junit attached", {"--junit=r.xml", "alpha"}, {},
              [](Options& o) {
                  // The attached form is split at the equals sign, so --junit=r.xml yields the
                  // path r.xml, the same as two separate arguments would.
                  o.junit = "r.xml";
                  o.filters = {"alpha"};
              }),
    make_case("junit given twice", {"--junit", "a.xml", "--junit", "b.xml"}, {}, nullptr,
              "--junit given twice, \"a.xml\" and then \"b.xml\": give it once"),
    make_case("junit with an empty path", {"--junit="}, {}, nullptr, "--junit needs a file path"),
    make_case("junit without value", {"--junit"}, {}, nullptr, "--junit needs a value"),
    make_case("color always", {"--color", "always"}, {}, [](Options& o) { o.color = ColorChoice::always; }),
    make_case("color never attached", {"--color=never"}, {}, [](Options& o) { o.color = ColorChoice::never; }),
    make_case("color auto", {"--color", "auto"}, {}, [](Options&) {}),
    make_case("color given twice", {"--color", "never", "--color=always"}, {}, nullptr,
              "--color given twice, \"never\" and then \"always\": give it once"),
    make_case("color in capitals", {"--color", "ALWAYS"}, {}, nullptr,
              "--color must be auto, always or never, got \"ALWAYS\""),
    make_case("color without value", {"--color"}, {}, nullptr, "--color needs a value"),
    make_case("NO_COLOR turns automatic into never", {}, {{"NO_COLOR", "1"}},
              [](Options& o) { o.color = ColorChoice::never; }),
    make_case("NO_COLOR turns auto into never", {"--color", "auto"}, {{"NO_COLOR", "yes"}},
              [](Options& o) { o.color = ColorChoice::never; }),
    make_case("NO_COLOR empty is not set", {}, {{"NO_COLOR", ""}}, [](Options&) {}),
    make_case("color always beats NO_COLOR", {"--color", "always"}, {{"NO_COLOR", "1"}},
              [](Options& o) { o.color = ColorChoice::always; }),
    make_case("format terse", {"--format", "terse"}, {}, [](Options& o) { o.format = Format::terse; }),
    make_case("format pretty attached", {"--format=pretty"}, {}, [](Options&) {}),
    make_case("quiet", {"--quiet"}, {}, [](Options& o) { o.format = Format::terse; }),
    make_case("short quiet", {"-q"}, {}, [](Options& o) { o.format = Format::terse; }),
    make_case("format beats quiet", {"-q", "--format", "pretty"}, {}, [](Options&) {}),
    make_case("format beats quiet given after it", {"--format", "pretty", "--quiet"}, {}, [](Options&) {}),
    make_case("format given twice", {"--format", "terse", "--format", "terse"}, {}, nullptr,
              "--format given twice, \"terse\" and then \"terse\": give it once"),
    make_case("quiet given twice in its two spellings", {"-q", "alpha", "--quiet"}, {}, nullptr,
              "--quiet given twice, as -q and as --quiet: give it once"),
    make_case("unknown format", {"--format", "json"}, {}, nullptr, "--format must be pretty or terse, got \"json\""),
    make_case("quiet with a value", {"--quiet=yes"}, {}, nullptr, "--quiet takes no value, got \"--quiet=yes\""),
    make_case("keep tmp", {"--keep-tmp"}, {}, [](Options& o) { o.keep_tmp = true; }),
    make_case("exact given twice", {"--exact", "a", "--exact"}, {}, nullptr, "--exact given twice: give it once"),
    make_case("nocapture given twice in its two spellings", {"--no-capture", "--nocapture"}, {}, nullptr,
              "--nocapture given twice, as --no-capture and as --nocapture: give it once"),
    make_case("help given twice", {"--help", "-h"}, {}, nullptr, "-h given twice, as --help and as -h: give it once"),
    make_case("a refusal beats help", {"--help", "--frobnicate"}, {}, nullptr,
              "unknown option \"--frobnicate\"; --help lists every option"),
    make_case("TESTKIT_KEEP_TMP=1", {}, {{"TESTKIT_KEEP_TMP", "1"}}, [](Options& o) { o.keep_tmp = true; }),
    make_case("TESTKIT_KEEP_TMP empty", {}, {{"TESTKIT_KEEP_TMP", ""}}, [](Options& o) { o.keep_tmp = true; }),
    make_case("TESTKIT_KEEP_TMP=0", {}, {{"TESTKIT_KEEP_TMP", "0"}}, [](Options&) {}),
    make_case("no-capture spelled as libtest spells it", {"--no-capture"}, {}, [](Options& o) { o.capture = false; }),
    make_case("ignored only", {"--ignored"}, {}, [](Options& o) { o.ignored = IgnoredTests::only; }),
    make_case("include ignored", {"--include-ignored"}, {}, [](Options& o) { o.ignored = IgnoredTests::include; }),
    make_case("ignored and include ignored together", {"--include-ignored", "--ignored"}, {}, nullptr,
              "--ignored and --include-ignored cannot be given together: --ignored runs only the ignored tests, "
              "--include-ignored runs them with the others"),
    make_case("ignored given twice", {"--ignored", "--ignored"}, {}, nullptr, "--ignored given twice: give it once"),
    make_case("report time", {"--report-time"}, {}, [](Options& o) { o.report_time = true; }),
    make_case("no tests fail", {"--no-tests", "fail"}, {}, [](Options& o) { o.no_tests = NoTests::fail; }),
    make_case("no tests pass attached", {"--no-tests=pass"}, {}, [](Options& o) { o.no_tests = NoTests::pass; }),
    make_case("no tests given twice", {"--no-tests=pass", "--no-tests", "fail"}, {}, nullptr,
              "--no-tests given twice, \"pass\" and then \"fail\": give it once"),
    make_case("no tests from the environment", {}, {{"TESTKIT_NO_TESTS", "fail"}},
              [](Options& o) { o.no_tests = NoTests::fail; }),
    make_case("no tests option beats the environment", {"--no-tests", "pass"}, {{"TESTKIT_NO_TESTS", "bad"}},
              [](Options& o) { o.no_tests = NoTests::pass; }),
    make_case("unknown no tests choice", {"--no-tests", "skip"}, {}, nullptr,
              "--no-tests must be pass, warn or fail, got \"skip\""),
    make_case("unknown no tests choice in the environment", {}, {{"TESTKIT_NO_TESTS", "Fail"}}, nullptr,
              "TESTKIT_NO_TESTS must be pass, warn or fail, got \"Fail\""),
    make_case("TERM=dumb turns automatic into never", {}, {{"TERM", "dumb"}},
              [](Options& o) { o.color = ColorChoice::never; }),
    make_case("color always beats TERM=dumb", {"--color", "always"}, {{"TERM", "dumb"}},
              [](Options& o) { o.color = ColorChoice::always; }),
    make_case("another TERM keeps automatic", {}, {{"TERM", "xterm-256color"}}, [](Options&) {}),
    make_case("keep tmp option despite TESTKIT_KEEP_TMP=0", {"--keep-tmp"}, {{"TESTKIT_KEEP_TMP", "0"}},
              [](Options& o) { o.keep_tmp = true; }),
};

// Runs every row through one parse_options call. The checks are EXPECTs, so a failing row does not
// keep the later ones from being judged.
TEST(ParseOptions, FollowsTheCommandLineAndTheEnvironment) {
    for (const Case& c : cases) {
        // All rows share a single comparison, so without the label a failure would not say which
        // row it came from.
        SCOPED_TRACE(c.label);
        // Stands in for the process environment, so variables set on the machine running the tests
        // cannot change a result. It refers to the current row by reference and is used only
        // within this iteration, while that row is alive.
        const testkit::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            // The map is keyed by std::string with the default comparison, which cannot search by
            // string_view, hence the temporary string.
            const auto found = c.env.find(std::string(name));
            // The distinction between unset and empty is made here: a missing name gives nullopt,
            // a name mapped to "" gives an optional holding "". The found value is wrapped
            // explicitly because a string and nullopt have no common type for the conditional.
            return found != c.env.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        // Two variants are equal only when they hold the same alternative with equal values, so
        // this one check covers both the accepted and the refused rows. On a mismatch the PrintTo
        // overloads above describe the two sides.
        EXPECT_EQ(testkit::parse_options(c.args, env, c.hardware), c.expected);
    }
}

// Covers the optional fourth argument of parse_options, a list of extra flags that the calling
// program accepts besides the runner's own. The same arguments are parsed with and without that
// list, which shows that acceptance depends on the list alone.
TEST(ParseOptions, TakesTheProgramsOwnFlagsOnceEachAndOnlyThose) {
    // Every variable reads as unset, so these results come from the arguments alone.
    const auto env = [](std::string_view) { return std::optional<std::string>(); };
    // The names are listed with their leading dashes, just as they are typed and as they come back
    // in program_flags.
    const std::string_view flags[] = {"--fail-on-leftovers"};
    // The free argument comes first so that the test also shows a program flag being recognised
    // after a filter.
    const std::vector<std::string> given = {"stdin", "--fail-on-leftovers"};
    const auto parsed = testkit::parse_options(given, env, 1, flags);
    // This must be an ASSERT: if parsing were refused, the std::get calls below would throw
    // std::bad_variant_access instead of giving a readable failure.
    ASSERT_TRUE(std::holds_alternative<testkit::Options>(parsed));
    EXPECT_EQ(std::get<testkit::Options>(parsed).program_flags, std::vector<std::string>{"--fail-on-leftovers"});
    // Only "stdin" may remain here: a program flag goes to program_flags and must not be counted
    // as a filter too, where it would narrow the tests selected.
    EXPECT_EQ(std::get<testkit::Options>(parsed).filters, std::vector<std::string>{"stdin"});
    // Arguments paired with the exact message they must produce. The repeat message for a program
    // flag is worded "was given twice", unlike the "given twice: give it once" of the runner's own
    // flags in the table.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--fail-on-leftovers", "--fail-on-leftovers"}, "--fail-on-leftovers was given twice"},
        {{"--fail-on-leftovers=yes"}, "--fail-on-leftovers takes no value, got \"--fail-on-leftovers=yes\""},
    };
    for (const auto& [args, message] : refused) {
        const auto result = testkit::parse_options(args, env, 1, flags);
        // Guards the std::get after it. As an ASSERT it leaves the whole test at the first pair
        // that is wrongly accepted, so later pairs are then not checked.
        ASSERT_TRUE(std::holds_alternative<testkit::UsageError>(result));
        EXPECT_EQ(std::get<testkit::UsageError>(result).message, message);
    }
    // Unknown to a program that does not take it.
    EXPECT_TRUE(std::holds_alternative<testkit::UsageError>(testkit::parse_options(given, env, 1)));
}

// Checks the help text by the words it must contain rather than as a whole, so its wording and
// layout can change freely. The list is kept by hand: an option added to the parser is checked
// here only once its name is added too.
TEST(Usage, NamesTheProgramAndEveryOption) {
    const std::string text = testkit::usage("demo");
    // The space after the name is part of the check, so the given name must stand complete and be
    // followed by something, not run on into other text.
    EXPECT_TRUE(text.starts_with("Usage: demo "));
    // Both --nocapture and --no-capture are listed because the parser accepts either spelling, and
    // the environment variables are looked for in the same way as the options.
    for (const char* word : {"--exact",
                             "--skip",
                             "--test-threads",
                             "--nocapture",
                             "--show-output",
                             "--list",
                             "--help",
                             "--format",
                             "--quiet",
                             "--color",
                             "--junit",
                             "--keep-tmp",
                             "--no-capture",
                             "--ignored",
                             "--include-ignored",
                             "--no-tests",
                             "--report-time",
                             "TESTKIT_THREADS",
                             "TESTKIT_NOCAPTURE",
                             "TESTKIT_KEEP_TMP",
                             "TESTKIT_NO_TESTS",
                             "NO_COLOR",
                             "TERM"}) {
        // The word is streamed into the failure because the comparison itself would show only two
        // positions. All missing words are reported in one run.
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    // Without a second argument the heading must be absent as well, so a program with no settings
    // of its own shows no empty section.
    EXPECT_EQ(text.find("Settings of this program"), std::string::npos);
    // The settings arrive as finished text: the caller supplies the indentation and the closing
    // newline.
    const std::string with_settings = testkit::usage("demo", "    SETTING   what it does\n");
    // Pins both the content and the place of the section: the block appears unaltered under its
    // heading and just before the exit status part. The block's own newline ends its last line,
    // and the second newline in the expected text is the blank line that separates the two
    // sections.
    EXPECT_NE(with_settings.find("\nSettings of this program:\n    SETTING   what it does\n\nExit status:"),
              std::string::npos)
        << with_settings;
}

}  // namespace
