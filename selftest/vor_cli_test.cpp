// vor's command line run in process on tables of requests: the records it
// writes under RIX_HOME, the due times it counts, and what it refuses.

#include "vor/cli.hpp"

#include "selftest/common/test_files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;

// The evening before a leap day, with a fraction of a second that must be cut.
const system_clock::time_point fixed_now = sys_days{2024y / std::chrono::February / 28} + 23h + 30min + 750ms;

// Where a case's alarms go: a folder below its temporary folder `root` that
// does not exist yet, so that vor has to create it with its parents.
fs::path rix_home(const fs::path& root) {
    return root / "home" / "nested";
}

// The ID becomes the file name unchanged, which is why the refusal table below tries separators,
// dots and device names.
fs::path record(const fs::path& root, const std::string& id) {
    return rix_home(root) / "alarms" / (id + ".alarm");
}

// Writes `bytes` to `relative` below `root`, making its folders first.
void put(const fs::path& root, const fs::path& relative, const std::string& bytes) {
    // `relative` must not be absolute, or the join could drop `root` and write outside the
    // temporary folder.
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    support::write_file(path, bytes);
}

// Replaces the placeholders a case may use: @home, @input (a file the case
// fills), @dir (a directory) and @missing (a path that does not exist), in
// UTF-8, as vor::run takes its arguments.
std::string resolve(const fs::path& root, std::string text) {
    const std::pair<std::string, std::string> placeholders[] = {
        {"@home", support::path_to_utf8(rix_home(root))},
        {"@input", support::path_to_utf8(root / "input")},
        {"@dir", support::path_to_utf8(root)},
        {"@missing", support::path_to_utf8(root / "missing")},
    };
    for (const auto& [name, value] : placeholders) {
        // The search restarts at the front after each replacement, so it ends only as long as no
        // value contains its own placeholder. Other bytes, even invalid UTF-8, pass through
        // unchanged.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    }
    return text;
}

// One row of a table. `want` is the stored body for accepted requests, the
// due time for WHEN rows, and a fragment of the reason for refused ones.
struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
    // Rows are filled by position, so one that sets `file` has to give this first, if only as "".
    std::string input = {};
    // Unset means no file is made; an empty string makes an empty file, as the "empty file" row
    // needs.
    std::optional<std::string> file = std::nullopt;  // the bytes of @input
    // Unset and empty are different cases with different messages, hence an optional rather than a
    // plain string.
    std::optional<std::string> rix_home = std::string("@home");
};

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Runs vor on `c` with `root` as the case's temporary folder.
Outcome run_case(const fs::path& root, const Case& c, system_clock::time_point now = fixed_now) {
    // The file has to be there before vor runs, as vor reads it during the call.
    if (c.file) put(root, "input", *c.file);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(resolve(root, arg));
    // Stays unset when the case leaves it out. The home is handed over as an argument, so no test
    // has to change the environment of the process it shares with the others.
    std::optional<fs::path> rix_home;
    if (c.rix_home) rix_home = support::path_from_utf8(resolve(root, *c.rix_home));
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    // String streams stand in for the standard ones, and `now` is passed in, so the expected due
    // times can be written as constants.
    const int code = vor::run(args, in, out, err, rix_home, now);
    return {code, out.str(), err.str()};
}

// What a case leaves in its folder when vor writes nothing.
std::set<std::string> inputs_only(const Case& c) {
    return c.file ? std::set<std::string>{"input"} : std::set<std::string>{};
}

// Folders are listed too, with a closing slash. Comparing the full listing catches a stray
// temporary file as well as a missing record.
const std::set<std::string> one_record = {"home/", "home/nested/", "home/nested/alarms/",
                                          "home/nested/alarms/a1.alarm"};

// Each accepted request is checked on three sides: the confirmation on the error stream with
// standard output left empty, the exact bytes of the record, and the listing of the folder.
TEST(VorCli, RecordsTheBodyFromEachSource) {
    // 23:30:00.750 on 28 February plus one hour, with the fraction dropped, is 00:30:00 on the
    // leap day.
    const std::string due = "2024-02-29T00:30:00Z";
    // "unread input" would turn up in the record if vor took the body from standard input despite
    // words or a file. The text under a Git root is accepted here because it comes by standard
    // input; as a word it is refused in a later test. 65536 bytes is the largest body accepted,
    // one byte below the refused size.
    const Case cases[] = {
        {"standard input", {"new-alarm", "a1", "+1h"}, "stdin reminder body", "stdin reminder body"},
        {"message file, not standard input",
         {"new-alarm", "a1", "+1h", "--message-file", "@input"},
         "reminder from file\n",
         "unread input",
         "reminder from file\n"},
        {"message file given with = before the ID",
         {"new-alarm", "--message-file=@input", "a1", "+1h"},
         "reminder from file\n",
         "",
         "reminder from file\n"},
        {"words, not standard input",
         {"new-alarm", "a1", "+1h", "call", "the", "dentist"},
         "call the dentist",
         "unread input"},
        {"words after -- that look like options",
         {"new-alarm", "a1", "+1h", "--", "-5", "--message-file"},
         "-5 --message-file"},
        {"drive path outside any MSYS root", {"new-alarm", "a1", "+1h", "--", "C:/Users/x"}, "C:/Users/x"},
        {"text naming Git without a drive",
         {"new-alarm", "a1", "+1h", "see", "Program Files/Git/"},
         "see Program Files/Git/"},
        {"MSYS-looking body on standard input",
         {"new-alarm", "a1", "+1h"},
         "C:/Program Files/Git/jub-plan-phase 19",
         "C:/Program Files/Git/jub-plan-phase 19"},
        {"NUL bytes and invalid UTF-8",
         {"new-alarm", "a1", "+1h"},
         std::string("a\0b\xff\xfe\xc3", 6),
         std::string("a\0b\xff\xfe\xc3", 6)},
        {"exactly 65536 bytes", {"new-alarm", "a1", "+1h"}, std::string(65536, 'x'), std::string(65536, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir sandbox = support::TempDir::create();
        const Outcome outcome = run_case(sandbox.path(), c);
        EXPECT_EQ(outcome.code, vor::exit_ok);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "NEW-ALARM-SCHEDULED id=a1 due=" + due + "\n");
        // A blank line ends the header, and the body follows byte for byte, with no newline added
        // at the end.
        EXPECT_EQ(read_file(record(sandbox.path(), "a1")), "id: a1\ndue: " + due + "\n\n" + c.want);
        std::set<std::string> expected = inputs_only(c);
        expected.insert(one_record.begin(), one_record.end());
        EXPECT_EQ(tree(sandbox.path()), expected);
    }
}

// The rows hold just the WHEN argument, and the loop builds the request around it.
TEST(VorCli, CountsTheDueTimeFromNow) {
    // 8760 hours are 365 days. As 29 February 2024 is one of them, the result is 27 February 2025,
    // not the 28th. The zero-padded count shows that the value is limited, not the number of
    // digits.
    const Case cases[] = {
        {"fraction of now cut", {"+0s"}, "2024-02-28T23:30:00Z"},
        {"seconds", {"+45s"}, "2024-02-28T23:30:45Z"},
        {"minutes into the leap day", {"+90m"}, "2024-02-29T01:00:00Z"},
        {"hours", {"+1h"}, "2024-02-29T00:30:00Z"},
        {"days into March", {"+2d"}, "2024-03-01T23:30:00Z"},
        {"a year of hours across a leap day", {"+8760h"}, "2025-02-27T23:30:00Z"},
        {"leading zeros", {"+000000000000000000000001s"}, "2024-02-28T23:30:01Z"},
        {"absolute", {"2031-12-31T23:59:59Z"}, "2031-12-31T23:59:59Z"},
        {"absolute leap day", {"2024-02-29T12:00:00Z"}, "2024-02-29T12:00:00Z"},
        {"absolute earliest", {"1970-01-01T00:00:00Z"}, "1970-01-01T00:00:00Z"},
        {"absolute latest", {"2262-04-11T23:47:16Z"}, "2262-04-11T23:47:16Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir sandbox = support::TempDir::create();
        // The body is given as a word, so the empty standard input does not matter. The last "" is
        // `want`, unused by run_case.
        const Outcome outcome = run_case(sandbox.path(), {c.name, {"new-alarm", "a1", c.args[0], "ring"}, ""});
        EXPECT_EQ(outcome.code, vor::exit_ok);
        EXPECT_EQ(outcome.err, "NEW-ALARM-SCHEDULED id=a1 due=" + c.want + "\n");
        EXPECT_EQ(read_file(record(sandbox.path(), "a1")), "id: a1\ndue: " + c.want + "\n\nring");
    }
}

// From 23:47:00, 16 seconds reach 23:47:16, the latest time the table above accepts in absolute
// form; one second more is refused instead of wrapping round or being clamped.
TEST(VorCli, StopsRelativeDueTimesAtTheLatestSecond) {
    const system_clock::time_point late = sys_days{2262y / std::chrono::April / 11} + 23h + 47min;
    const support::TempDir sandbox = support::TempDir::create();
    const Outcome last = run_case(sandbox.path(), {"last second", {"new-alarm", "a1", "+16s", "ring"}, ""}, late);
    EXPECT_EQ(last.code, vor::exit_ok);
    EXPECT_EQ(last.err, "NEW-ALARM-SCHEDULED id=a1 due=2262-04-11T23:47:16Z\n");
    // Uses a second ID, since a1 already has a record in this folder and its presence would prove
    // nothing.
    const Outcome beyond = run_case(sandbox.path(), {"beyond", {"new-alarm", "a2", "+17s", "ring"}, ""}, late);
    EXPECT_EQ(beyond.code, vor::exit_invalid);
    // rfind from position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(beyond.err.rfind("NEW-ALARM-INVALID: bad WHEN '+17s'", 0), 0u) << beyond.err;
    EXPECT_FALSE(fs::exists(record(sandbox.path(), "a2")));
}

// MSYS shells rewrite an argument such as "/notes" to a path under their install root before the
// program sees it. The original word is lost by then, so vor refuses the request rather than store
// the altered text.
TEST(VorCli, RefusesBodyWordsAnMsysShellMangled) {
    // `want` quotes the one offending word: the first in the two-word row, the second in the
    // "later word" row. The roots are recognised with either slash and in any letter case, but a
    // drive alone is not enough, as the accepted "C:/Users/x" above shows.
    const Case cases[] = {
        {"one word after --",
         {"new-alarm", "a1", "+1h", "--", "C:/Program Files/Git/jub-plan-phase 19"},
         "'C:/Program Files/Git/jub-plan-phase 19'"},
        {"first of two words",
         {"new-alarm", "a1", "+1h", "C:/Program Files/Git/jub-plan-phase", "19"},
         "'C:/Program Files/Git/jub-plan-phase'"},
        {"later word",
         {"new-alarm", "a1", "+1h", "read", "C:/Program Files/Git/notes"},
         "'C:/Program Files/Git/notes'"},
        {"backslashes and other case",
         {"new-alarm", "a1", "+1h", "c:\\PROGRAM FILES (X86)\\git\\notes"},
         "'c:\\PROGRAM FILES (X86)\\git\\notes'"},
        {"MSYS2 root", {"new-alarm", "a1", "+1h", "D:/msys64/notes"}, "'D:/msys64/notes'"},
        {"per-user Git",
         {"new-alarm", "a1", "+1h", "C:/Users/me/AppData/Local/Programs/Git/notes"},
         "'C:/Users/me/AppData/Local/Programs/Git/notes'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir sandbox = support::TempDir::create();
        const Outcome outcome = run_case(sandbox.path(), c);
        EXPECT_EQ(outcome.code, vor::exit_invalid);
        EXPECT_EQ(outcome.out, "");
        // The whole message has to fit on one line, including the ways round the shell listed
        // next.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        // Besides the reason and the word, the message must name the other ways to pass a body and
        // the setting that turns the rewriting off.
        for (const std::string& part :
             {std::string("NEW-ALARM-INVALID"), std::string("MSYS-mangled"), c.want, std::string("standard input"),
              std::string("--message-file"), std::string("MSYS_NO_PATHCONV=1")}) {
            EXPECT_NE(outcome.err.find(part), std::string::npos) << "no " << part << " in " << outcome.err;
        }
        EXPECT_EQ(tree(sandbox.path()), inputs_only(c));
    }
}

// Refusal has to come before the first write: the listing at the end of the loop may not even show
// the home folder.
TEST(VorCli, RefusesBadRequestsWithoutWritingAnything) {
    // One byte over the largest accepted body; it is tried through standard input, words and a
    // file, as each source has its own message or path.
    const std::string too_big(65537, 'x');
    // Some fragments stop early, such as "bad ID 'iii" for 65 letters. The largest 64-bit count
    // can be parsed, so it tests the addition to now, while the longer count fails as a number
    // already. "+0x" shows that a count of zero does not excuse an unknown unit. The last two rows
    // set all fields to reach `rix_home`: first unset, then an empty string.
    const Case cases[] = {
        {"no command", {}, "no command"},
        {"unknown command", {"old-alarm"}, "unknown command 'old-alarm'"},
        {"missing ID", {"new-alarm"}, "missing ID"},
        {"missing WHEN", {"new-alarm", "a1"}, "missing WHEN"},
        {"unknown option", {"new-alarm", "a1", "+1h", "-x", "ring"}, "unknown option '-x'"},
        {"ID climbing out", {"new-alarm", "../evil", "+1h", "ring"}, "bad ID '../evil'"},
        {"ID with a separator", {"new-alarm", "a\\b", "+1h", "ring"}, "bad ID 'a\\b'"},
        {"ID with a dot", {"new-alarm", "evil.alarm", "+1h", "ring"}, "bad ID 'evil.alarm'"},
        {"empty ID", {"new-alarm", "", "+1h", "ring"}, "bad ID ''"},
        {"ID of 65 characters", {"new-alarm", std::string(65, 'i'), "+1h", "ring"}, "bad ID 'iii"},
        {"ID naming a Windows device", {"new-alarm", "Con", "+1h", "ring"}, "bad ID 'Con'"},
        {"hours beyond the clock", {"new-alarm", "a1", "+99999999999h", "ring"}, "bad WHEN '+99999999999h'"},
        {"count beyond 64 bits",
         {"new-alarm", "a1", "+99999999999999999999s", "ring"},
         "bad WHEN '+99999999999999999999s'"},
        {"largest 64-bit count",
         {"new-alarm", "a1", "+9223372036854775807s", "ring"},
         "bad WHEN '+9223372036854775807s'"},
        {"unknown unit", {"new-alarm", "a1", "+0x", "ring"}, "bad WHEN '+0x'"},
        {"upper-case unit", {"new-alarm", "a1", "+1H", "ring"}, "bad WHEN '+1H'"},
        {"no plus", {"new-alarm", "a1", "1h", "ring"}, "bad WHEN '1h'"},
        {"negative", {"new-alarm", "a1", "+-1h", "ring"}, "bad WHEN '+-1h'"},
        {"no count", {"new-alarm", "a1", "+h", "ring"}, "bad WHEN '+h'"},
        {"no unit", {"new-alarm", "a1", "+1", "ring"}, "bad WHEN '+1'"},
        {"trailing space", {"new-alarm", "a1", "+1h ", "ring"}, "bad WHEN '+1h '"},
        {"empty WHEN", {"new-alarm", "a1", "", "ring"}, "bad WHEN ''"},
        {"no such day", {"new-alarm", "a1", "2024-02-30T00:00:00Z", "ring"}, "bad WHEN '2024-02-30"},
        {"hour 24", {"new-alarm", "a1", "2024-02-28T24:00:00Z", "ring"}, "bad WHEN '2024-02-28T24"},
        {"minute 60", {"new-alarm", "a1", "2024-02-28T23:60:00Z", "ring"}, "bad WHEN '2024-02-28T23:60"},
        {"second 60", {"new-alarm", "a1", "2024-02-28T23:59:60Z", "ring"}, "bad WHEN '2024-02-28T23:59:60"},
        {"space for T", {"new-alarm", "a1", "2024-02-28 23:00:00Z", "ring"}, "bad WHEN '2024-02-28 23"},
        {"before 1970", {"new-alarm", "a1", "1969-12-31T23:59:59Z", "ring"}, "bad WHEN '1969-12-31"},
        {"empty standard input", {"new-alarm", "a1", "+1h"}, "body from standard input is empty"},
        {"blank standard input", {"new-alarm", "a1", "+1h"}, "only whitespace", " \r\n\t"},
        {"empty word", {"new-alarm", "a1", "+1h", ""}, "words after WHEN is empty"},
        {"65537 bytes on standard input", {"new-alarm", "a1", "+1h"}, "over 65536 bytes", too_big},
        {"65537 bytes of words", {"new-alarm", "a1", "+1h", too_big}, "over 65536 bytes"},
        {"65537 bytes in a file",
         {"new-alarm", "a1", "+1h", "--message-file", "@input"},
         "--message-file '@input' is over 65536 bytes",
         "",
         too_big},
        {"empty file",
         {"new-alarm", "a1", "+1h", "--message-file", "@input"},
         "--message-file '@input' is empty",
         "",
         ""},
        {"message file is a directory",
         {"new-alarm", "a1", "+1h", "--message-file", "@dir"},
         "--message-file '@dir': it is a directory"},
        {"message file is missing",
         {"new-alarm", "a1", "+1h", "--message-file", "@missing"},
         "--message-file '@missing'"},
        {"message file name that is not UTF-8",
         {"new-alarm", "a1", "+1h", "--message-file", "@dir/\xff"},
         "cannot read --message-file '@dir/\xff'"},
        {"--message-file without a value",
         {"new-alarm", "a1", "+1h", "--message-file"},
         "--message-file needs a value"},
        {"--message-file= without a value",
         {"new-alarm", "a1", "+1h", "--message-file="},
         "--message-file needs a value"},
        {"--message-file twice",
         {"new-alarm", "a1", "+1h", "--message-file", "@input", "--message-file", "@input"},
         "--message-file given twice",
         "",
         "ring"},
        {"words and a file",
         {"new-alarm", "a1", "+1h", "--message-file", "@input", "ring"},
         "both as words and by --message-file",
         "",
         "ring"},
        {"RIX_HOME unset", {"new-alarm", "a1", "+1h", "ring"}, "RIX_HOME is not set", "", std::nullopt, std::nullopt},
        {"RIX_HOME empty", {"new-alarm", "a1", "+1h", "ring"}, "RIX_HOME is empty", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir sandbox = support::TempDir::create();
        const Outcome outcome = run_case(sandbox.path(), c);
        EXPECT_EQ(outcome.code, vor::exit_invalid);
        EXPECT_EQ(outcome.out, "");
        // Only the first line is matched, since more can follow it: with no arguments the usage
        // text comes as well.
        const std::string first_line = outcome.err.substr(0, outcome.err.find('\n'));
        EXPECT_EQ(first_line.rfind("NEW-ALARM-INVALID: ", 0), 0u) << outcome.err;
        // `want` may contain placeholders, and the message repeats the path as it was given, so
        // both go through the same replacement.
        EXPECT_NE(first_line.find(resolve(sandbox.path(), c.want)), std::string::npos) << outcome.err;
        EXPECT_EQ(tree(sandbox.path()), inputs_only(c));
    }
}

// The body carries the WHEN of its run, so the record shows which request it came from: 23:30 plus
// two hours is 01:30, with "ring +2h".
TEST(VorCli, ReplacesAnAlarmWithTheSameId) {
    const support::TempDir sandbox = support::TempDir::create();
    for (const std::string when : {"+1h", "+2h"}) {
        // Stops the test at once, as the record says nothing about replacing if either run failed.
        ASSERT_EQ(run_case(sandbox.path(), {when, {"new-alarm", "a1", when, "ring", when}, ""}).code, vor::exit_ok);
    }
    EXPECT_EQ(read_file(record(sandbox.path(), "a1")), "id: a1\ndue: 2024-02-29T01:30:00Z\n\nring +2h");
    // Replacing may leave neither a second record nor a temporary or backup file behind.
    EXPECT_EQ(tree(sandbox.path()), one_record);
}

// The request itself is valid here, so the exit code and the prefix differ from those of a
// refusal: the storing is what fails.
TEST(VorCli, ReportsAFailedWriteNamingThePath) {
    // Both paths are relative to the temporary folder: `blocker` is a file made beforehand,
    // `failed` the path the message has to name.
    struct Blocked {
        std::string name;
        fs::path blocker;
        fs::path failed;
    };
    // In the first row a file sits where a folder is needed, yet the message names the alarms
    // folder that could not be made. In the second, the file "keep" turns a1.alarm into a
    // directory that is not empty, so no record can take its place.
    const Blocked cases[] = {
        {"RIX_HOME under a file", "home", "home/nested/alarms"},
        {"record name taken by a directory", "home/nested/alarms/a1.alarm/keep", "home/nested/alarms/a1.alarm"},
    };
    for (const Blocked& c : cases) {
        SCOPED_TRACE(c.name);
        const support::TempDir sandbox = support::TempDir::create();
        put(sandbox.path(), c.blocker, "blocker");
        // Taken after the blocker is made, so the last check shows that the failed run neither
        // added nor removed anything.
        const std::set<std::string> before = tree(sandbox.path());
        const Outcome outcome = run_case(sandbox.path(), {c.name, {"new-alarm", "a1", "+1h", "ring"}, ""});
        EXPECT_EQ(outcome.code, vor::exit_failed);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.rfind("NEW-ALARM-FAILED: ", 0), 0u) << outcome.err;
        // The table is written with forward slashes, while the message uses the separators of the
        // platform.
        const fs::path failed = (sandbox.path() / c.failed).make_preferred();
        // With both quotes included, a longer path that merely begins with this one does not
        // match.
        const std::string quoted = std::string(1, '\'').append(support::path_to_utf8(failed)).append(1, '\'');
        EXPECT_NE(outcome.err.find(quoted), std::string::npos) << outcome.err;
        EXPECT_EQ(tree(sandbox.path()), before);
    }
}

// Usage that was asked for is a success and goes to standard output; a call without arguments is
// an error and gets the same text on the error stream.
TEST(VorCli, PrintsUsage) {
    struct Asked {
        std::vector<std::string> args;
        int code;
        bool on_stdout;
    };
    const Asked cases[] = {{{"--help"}, vor::exit_ok, true},
                           {{"-h"}, vor::exit_ok, true},
                           {{}, vor::exit_invalid, false}};
    for (const Asked& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        const support::TempDir sandbox = support::TempDir::create();
        const Outcome outcome = run_case(sandbox.path(), {"usage", c.args, ""});
        EXPECT_EQ(outcome.code, c.code);
        // Picks the stream that should hold the usage; the other one has to stay empty.
        const std::string& usage = c.on_stdout ? outcome.out : outcome.err;
        const std::string& other = c.on_stdout ? outcome.err : outcome.out;
        // Searched for anywhere in the text, because without arguments the "no command" line comes
        // first.
        EXPECT_NE(usage.find("usage: vor new-alarm ID WHEN [--message-file PATH] [--] [BODY...]\n"), std::string::npos);
        EXPECT_EQ(other, "");
    }
}

}  // namespace
