// options.hpp: the runner's options, their refusals with a guess at a mistyped
// name, its environment settings, and the --help text. Pure.

#include "testkit/options.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <vector>

namespace testkit {
namespace {

// Turns the command line and the environment into Options, or into a UsageError with the text to
// show. parse_options walks the arguments once, finds each option in known_options and passes the
// ones with a value to apply_value; the others are stored in the loop. Rules that concern two
// options wait until the walk is over, and the environment comes last, so that a thread count or
// no-tests choice on the command line wins over it. The first error found ends the parse. usage()
// repeats the options by hand, so a new one needs a table entry, code that stores it and a line of
// help.
constexpr std::string_view threads_variable = "TESTKIT_THREADS";
constexpr std::string_view nocapture_variable = "TESTKIT_NOCAPTURE";
constexpr std::string_view keep_tmp_variable = "TESTKIT_KEEP_TMP";
constexpr std::string_view no_tests_variable = "TESTKIT_NO_TESTS";
constexpr std::string_view no_color_variable = "NO_COLOR";
constexpr std::string_view term_variable = "TERM";

// A value as an error message shows it: quoted, with control characters
// escaped, so that a message is always one line.
std::string quoted_value(std::string_view text) {
    std::string shown = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters; the cast lets it through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789abcdef";
            shown += "\\x";
            // The high four bits give the first digit, the low four the second: a newline, 0x0A,
            // shows as \x0a.
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// Plain decimal digits only: from_chars on an unsigned type already refuses a
// sign and leading spaces, so only the remainder and zero are left to check.
std::optional<std::size_t> positive_whole_number(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is no digit, so "8x" yields 8 with `stop` short
    // of `end` and is refused. A number too large for size_t comes back as an error.
    if (text.empty() || error != std::errc{} || stop != end || value == 0) {
        return std::nullopt;
    }
    return value;
}

// `source` is the option or the environment variable the value came from, so both places share one
// wording.
UsageError bad_thread_count(std::string_view source, std::string_view value) {
    return {std::string(source) + " must be a positive whole number, got " + quoted_value(value)};
}

// An option the command line may hold. A repeatable one may be given any
// number of times; every other at most once, under either spelling, as
// Rust's libtest takes them.
struct OptionRule {
    std::string_view name;
    // Empty when the option has a single spelling.
    std::string_view alias{};
    bool takes_value = false;
    bool repeatable = false;
};

// Past find_option the parser compares `name` only, so a branch that tests for an alias would
// never match.
constexpr OptionRule known_options[] = {
    {.name = "--exact"},
    {.name = "--skip", .takes_value = true, .repeatable = true},
    {.name = "--test-threads", .takes_value = true},
    {.name = "--nocapture", .alias = "--no-capture"},
    {.name = "--show-output"},
    {.name = "--ignored"},
    {.name = "--include-ignored"},
    {.name = "--no-tests", .takes_value = true},
    {.name = "--report-time"},
    {.name = "--list"},
    {.name = "--format", .takes_value = true},
    {.name = "--quiet", .alias = "-q"},
    {.name = "--color", .takes_value = true},
    {.name = "--junit", .takes_value = true},
    {.name = "--keep-tmp"},
    {.name = "--help", .alias = "-h"},
};

// The pointer goes into the static table, so it stays valid; null means the table has no such
// option.
const OptionRule* find_option(std::string_view name) {
    for (const OptionRule& rule : known_options) {
        // An empty alias stands for none and must not match an empty name.
        if (rule.name == name || (!rule.alias.empty() && rule.alias == name)) return &rule;
    }
    return nullptr;
}

// How many single-character edits turn `a` into `b` (Levenshtein).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough: after round i, row[j] is the distance from the
    // first i characters of `a` to the first j of `b`. Before the first round that is j
    // insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's row[j - 1], which the inner loop has overwritten by the time
        // it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The cheapest of dropping a character of `a`, adding one of `b`, and replacing one by
            // the other, which is free when they are equal. "--skp" reaches "--skip" by one
            // addition, so the result is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known option `name` was most likely meant to be: the nearest by edit
// distance when a few edits make it, or the one whose name holds it as a
// word of four letters or more ("--threads" in "--test-threads"). None
// for a name too far from all, or too short to tell ("-x").
std::optional<std::string_view> nearest_option(std::string_view name) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 0;
    for (const OptionRule& rule : known_options) {
        for (const std::string_view known : {rule.name, rule.alias}) {
            if (known.empty()) continue;
            const std::size_t distance = edit_distance(name, known);
            // Strictly less, so the earlier table entry wins a tie.
            if (!best || distance < best_distance) {
                best = known;
                best_distance = distance;
            }
        }
    }
    // At most three edits, and at most one for every three characters typed. "--skp" is 1 from
    // "--skip", and 3 <= 5 accepts it; "-x" is 1 from "-q", but 3 > 2 refuses it.
    if (best && best_distance <= 3 && best_distance * 3 <= name.size()) return best;
    std::string_view word = name;
    while (word.starts_with('-')) word.remove_prefix(1);
    if (word.size() >= 4) {
        for (const OptionRule& rule : known_options) {
            // Takes the first name in table order that holds the word; aliases are not searched.
            // "--tests" is 3 edits from its nearest option, too many for 7 characters, and gets
            // "--no-tests" here.
            if (rule.name.find(word) != std::string_view::npos) return rule.name;
        }
    }
    return std::nullopt;
}

UsageError unknown_option(std::string_view arg, std::string_view name) {
    std::string message = "unknown option " + quoted_value(arg);
    // The guess is made from `name`, which lacks any "=value", as the value's characters would
    // count as edits; the message shows the whole argument.
    if (const auto meant = nearest_option(name)) message += " (did you mean " + std::string(*meant) + "?)";
    return {message + "; --help lists every option"};
}

// The refusal of an option that may be given once, given again.
UsageError given_twice(const OptionRule& rule, std::string_view first_spelling, std::string_view second_spelling,
                       const std::optional<std::string>& first_value, const std::optional<std::string>& second_value) {
    std::string message = std::string(second_spelling) + " given twice";
    // For --nocapture followed by --no-capture this gives "--no-capture given twice, as
    // --nocapture and as --no-capture: give it once", since neither spelling alone shows the
    // clash.
    if (first_spelling != second_spelling) {
        message += ", as " + std::string(first_spelling) + " and as " + std::string(second_spelling);
    }
    if (rule.takes_value && first_value && second_value) {
        message += ", " + quoted_value(*first_value) + " and then " + quoted_value(*second_value);
    }
    return {message + ": give it once"};
}

// Matches exactly, case included. No value for anything else, the empty string too; the caller
// words the refusal, as it knows the source.
std::optional<NoTests> no_tests_choice(std::string_view value) {
    if (value == "pass") return NoTests::pass;
    if (value == "warn") return NoTests::warn;
    if (value == "fail") return NoTests::fail;
    return std::nullopt;
}

UsageError bad_no_tests(std::string_view source, std::string_view value) {
    return {std::string(source) + " must be pass, warn or fail, got " + quoted_value(value)};
}

// Stores the value of an option that takes one, or says why it cannot.
std::optional<UsageError> apply_value(Options& options, std::string_view name, std::string value, bool& threads_given,
                                      bool& no_tests_given) {
    // `name` is the table's spelling, never an alias. An option that takes a value but has no
    // branch here would be accepted and dropped without an error.
    if (name == "--skip") {
        options.skips.push_back(std::move(value));
    } else if (name == "--test-threads") {
        const auto count = positive_whole_number(value);
        if (!count) {
            return bad_thread_count(name, value);
        }
        options.test_threads = *count;
        // test_threads already holds a default, so its value cannot tell whether the option was
        // given; this flag keeps TESTKIT_THREADS from replacing it.
        threads_given = true;
    } else if (name == "--junit") {
        // "--junit=" gets here with an empty value.
        if (value.empty()) {
            return UsageError{"--junit needs a file path"};
        }
        options.junit = std::move(value);
    } else if (name == "--color") {
        if (value == "auto") {
            // The same as giving no choice: NO_COLOR and TERM may still turn it into never.
            options.color = ColorChoice::automatic;
        } else if (value == "always") {
            options.color = ColorChoice::always;
        } else if (value == "never") {
            options.color = ColorChoice::never;
        } else {
            return UsageError{"--color must be auto, always or never, got " + quoted_value(value)};
        }
    } else if (name == "--format") {
        if (value == "pretty") {
            options.format = Format::pretty;
        } else if (value == "terse") {
            options.format = Format::terse;
        } else {
            return UsageError{"--format must be pretty or terse, got " + quoted_value(value)};
        }
    } else if (name == "--no-tests") {
        const auto choice = no_tests_choice(value);
        if (!choice) {
            return bad_no_tests(name, value);
        }
        options.no_tests = *choice;
        no_tests_given = true;
    }
    return std::nullopt;
}

// Like TESTKIT_NOCAPTURE: set to anything but "0", the empty value included.
bool switched_on(const EnvLookup& env, std::string_view variable) {
    const auto value = env(variable);
    // An unset variable is off, while one set to the empty string is on.
    return value && *value != "0";
}

}  // namespace

std::variant<Options, UsageError> parse_options(std::span<const std::string> args, const EnvLookup& env,
                                                unsigned hardware_threads,
                                                std::span<const std::string_view> program_flags) {
    Options options;
    // std::thread::hardware_concurrency() may return 0 when it cannot tell, and a run needs at
    // least one thread.
    options.test_threads = hardware_threads == 0 ? 1 : hardware_threads;
    bool threads_given = false;
    bool no_tests_given = false;
    bool options_ended = false;

    // What each option given so far was spelt as, and its value.
    struct Given {
        // A view into `args`, which outlives the map.
        std::string_view spelling;
        std::optional<std::string> value;
    };
    // Keyed by the table's name, so that both spellings of an option meet in one entry. Repeatable
    // options and program flags are not recorded.
    std::map<std::string_view, Given> given;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" names no option, so it is a filter.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            // A filter does not end the options: those after it are still read as options, until a
            // "--".
            options.filters.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }

        std::string_view name = arg;
        std::optional<std::string> attached;
        // Only the first '=' splits, so "--skip=a=b" has the value "a=b", and "--junit=" has an
        // empty value rather than none. Short options are not split: "-q=x" is looked up whole and
        // refused.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = std::string_view(arg).substr(0, equals);
            attached = arg.substr(equals + 1);
        }
        const OptionRule* rule = find_option(name);
        // The table is asked first, so a program flag with the name of a runner option never takes
        // effect. Program flags take no value and may be given once.
        if (rule == nullptr && std::find(program_flags.begin(), program_flags.end(), name) != program_flags.end()) {
            if (attached) return UsageError{std::string(name) + " takes no value, got " + quoted_value(arg)};
            if (std::find(options.program_flags.begin(), options.program_flags.end(), name) !=
                options.program_flags.end()) {
                return UsageError{std::string(name) + " was given twice"};
            }
            options.program_flags.emplace_back(name);
            continue;
        }
        if (rule == nullptr) {
            return unknown_option(arg, name);
        }
        // An empty value counts as well: "--list=" is refused.
        if (attached && !rule->takes_value) {
            return UsageError{std::string(name) + " takes no value, got " + quoted_value(arg)};
        }
        std::optional<std::string> value;
        if (rule->takes_value) {
            if (attached) {
                value = std::move(attached);
            } else if (i + 1 < args.size()) {
                // Takes the next argument whatever it looks like, and steps past it so that the
                // loop does not read it again. "--skip --list" leaves out tests matching "--list",
                // and in "--skip --" the "--" is the value and does not end the options.
                value = args[++i];
            } else {
                return UsageError{std::string(name) + " needs a value"};
            }
        }
        if (!rule->repeatable) {
            // try_emplace leaves an existing entry alone, so on a repeat `earlier` still holds the
            // first spelling and value for the message. The entry gets a copy of `value`, which is
            // moved from below.
            const auto [earlier, first] = given.try_emplace(rule->name, Given{name, value});
            if (!first) {
                return given_twice(*rule, earlier->second.spelling, name, earlier->second.value, value);
            }
        }

        // --quiet has no branch here: whether it counts depends on a --format that may come later,
        // so it is read from `given` after the loop.
        if (value) {
            if (auto error = apply_value(options, rule->name, std::move(*value), threads_given, no_tests_given)) {
                return std::move(*error);
            }
        } else if (rule->name == "--exact") {
            options.exact = true;
        } else if (rule->name == "--nocapture") {
            options.capture = false;
        } else if (rule->name == "--ignored") {
            options.ignored = IgnoredTests::only;
        } else if (rule->name == "--include-ignored") {
            options.ignored = IgnoredTests::include;
        } else if (rule->name == "--report-time") {
            options.report_time = true;
        } else if (rule->name == "--show-output") {
            options.show_output = true;
        } else if (rule->name == "--keep-tmp") {
            options.keep_tmp = true;
        } else if (rule->name == "--list") {
            options.list = true;
        } else if (rule->name == "--help") {
            options.help = true;
        }
    }
    // Checked after the walk, so the order of the two does not matter, and before the return for
    // help and list, so the pair is refused even with --help.
    if (given.contains("--ignored") && given.contains("--include-ignored")) {
        return UsageError{
            "--ignored and --include-ignored cannot be given together: --ignored runs only the ignored tests, "
            "--include-ignored runs them with the others"};
    }
    // --format says how the report looks whatever its place; --quiet only
    // stands for --format terse when no --format is given, as in libtest.
    if (given.contains("--quiet") && !given.contains("--format")) {
        options.format = Format::terse;
    }

    // Asking for help or the list must work even when the environment holds
    // a bad value: only a run needs the settings below.
    if (options.help || options.list) {
        // Errors in the command line have been returned by now, so --help does not excuse an
        // unknown option beside it.
        return options;
    }
    // With --test-threads given the variable is not even read, so a bad value in it goes
    // unreported.
    if (!threads_given) {
        if (const auto value = env(threads_variable)) {
            // A variable set to the empty string is refused, not treated as unset.
            const auto count = positive_whole_number(*value);
            if (!count) {
                return bad_thread_count(threads_variable, *value);
            }
            options.test_threads = *count;
        }
    }
    // The variable can only turn capture off: a value of 0 does not undo --nocapture.
    // TESTKIT_KEEP_TMP works the same way with --keep-tmp.
    if (switched_on(env, nocapture_variable)) {
        options.capture = false;
    }
    if (switched_on(env, keep_tmp_variable)) {
        options.keep_tmp = true;
    }
    if (!no_tests_given) {
        if (const auto value = env(no_tests_variable)) {
            const auto choice = no_tests_choice(*value);
            if (!choice) {
                return bad_no_tests(no_tests_variable, *value);
            }
            options.no_tests = *choice;
        }
    }
    // Applies only while the choice is still automatic, so --color always wins over NO_COLOR and
    // TERM.
    if (const auto value = env(no_color_variable);
        options.color == ColorChoice::automatic && value && !value->empty()) {
        options.color = ColorChoice::never;
    }
    // An optional without a value compares unequal to "dumb", so an unset TERM changes nothing.
    if (const auto value = env(term_variable); options.color == ColorChoice::automatic && value == "dumb") {
        options.color = ColorChoice::never;
    }
    return options;
}

std::string usage(std::string_view program, std::string_view program_settings) {
    std::string text = "Usage: ";
    text.append(program);
    text +=
        " [OPTIONS] [FILTER...]\n"
        "\n"
        "Runs the tests whose names contain any FILTER, or all tests without one.\n"
        "\n"
        "Options:\n"
        "    --exact             FILTER and --skip match whole test names only\n"
        "    --skip FILTER       leave out the tests FILTER matches (repeatable)\n"
        "    --test-threads N    run at most N tests at once (default: one per CPU)\n"
        "    --nocapture         let tests write to the console directly (also --no-capture)\n"
        "    --show-output       show the output of passing tests too\n"
        "    --ignored           run only the tests marked ignored\n"
        "    --include-ignored   run the tests marked ignored as well\n"
        "    --no-tests WHAT     when no test is selected: pass, warn (the default) or fail\n"
        "    --report-time       show how long each test ran\n"
        "    --list              list the selected tests instead of running them\n"
        "    --format FORMAT     pretty (a line per test, the default) or terse (a character each)\n"
        "    -q, --quiet         the same as --format terse\n"
        "    --color WHEN        auto (when standard output is a terminal), always or never\n"
        "    --junit PATH        also write a JUnit XML report to PATH\n"
        "    --keep-tmp          keep the temporary files of failed tests and name them\n"
        "    -h, --help          print this text\n"
        "    --                  take every later argument as a FILTER\n"
        "\n"
        "Environment:\n"
        "    TESTKIT_THREADS     thread count when --test-threads is not given\n"
        "    TESTKIT_NOCAPTURE   any value but 0 acts as --nocapture\n"
        "    TESTKIT_KEEP_TMP    any value but 0 acts as --keep-tmp\n"
        "    TESTKIT_NO_TESTS    pass, warn or fail when --no-tests is not given\n"
        "    NO_COLOR            when not empty, --color auto means never\n"
        "    TERM                when dumb, --color auto means never\n";
    if (!program_settings.empty()) {
        text += "\nSettings of this program:\n";
        // Added as given, so it should bring its own indentation and end in a newline; the newline
        // that opens the next part then leaves a blank line.
        text += program_settings;
    }
    text +=
        "\n"
        "Exit status: 0 when every selected test passed and every report was written,\n"
        "101 otherwise. An interrupted run (Ctrl-C, SIGTERM, SIGHUP) lets its running\n"
        "tests wind up, writes no JUnit report and ends by the same signal.\n";
    return text;
}

}  // namespace testkit
