/*
 * Calls vor::run inside the test process with string streams, a chosen clock and a throwaway
 * directory, then judges the exit code, the text written to both outputs and the files left on
 * disk. Table rows made by make_case stay symbolic, with placeholders for paths, because the
 * sandbox they run in has a random name that exists only once the row is under test. run_case
 * resolves a row against its Sandbox, writes the optional input file, makes the call and returns
 * an Outcome. Sandbox::entries then shows whether a request created exactly the expected files or
 * none.
 */
#include "vor/cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::system_clock;

// The evening before a leap day, with a fraction of a second that must be cut.
const system_clock::time_point fixed_now = sys_days{2024y / std::chrono::February / 28} + 23h + 30min + 750ms;

// Copies the UTF-8 code units one by one into a plain string. path::string() would go through the
// native narrow encoding on Windows, which may be unable to hold the name.
std::string u8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The inverse of u8. Building the path from char8_t text makes it decode as UTF-8 on each
// platform, where a plain char string would be read in the native narrow encoding.
fs::path from_u8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// A fresh directory under the system temporary directory, removed with
// everything in it when the sandbox goes. RIX_HOME is a path below it that
// does not exist yet, so that vor has to create it with its parents.
class Sandbox {
public:
    // Draws names until create_directory returns true, which it does only for a directory it has
    // just made. An existing directory gives false and leads to another draw, so two test
    // processes running at once cannot share a root; other errors throw and end the loop.
    Sandbox() {
        std::random_device source;
        for (;;) {
            // The prefix takes 9 characters, the hexadecimal number 8 and the terminator 1, so 18
            // of the 32 bytes are used.
            char name[32];
            std::snprintf(name, sizeof name, "vor_test-%08x", static_cast<unsigned>(source()));
            root_ = fs::temp_directory_path() / name;
            if (fs::create_directory(root_)) return;
        }
    }
    // A sandbox owns its directory. A copy would remove the same tree when it went, while the
    // original was still in use.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox() {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }
    fs::path rix_home() const { return root_ / "home" / "nested"; }
    // Where a record is expected for this ID. It only builds the path, so it serves equally for
    // checking that no record exists.
    fs::path record(const std::string& id) const { return rix_home() / "alarms" / (id + ".alarm"); }

    // Creates the missing parent directories first, so a nested path such as
    // "home/nested/alarms/a1.alarm/keep" works on an empty sandbox.
    void write(const fs::path& relative, const std::string& bytes) const {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps line ends and NUL bytes as given. The temporary stream closes at the
        // end of this statement, so the bytes are flushed before vor opens the file.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Everything below the root, as sorted relative paths with "/".
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
            // Directories are listed as well as files, so a folder created by a refused request is
            // noticed too.
            names.push_back(entry.path().lexically_relative(root_).generic_string());
        }
        // Directory iteration has no specified order; sorting lets callers compare the whole list
        // with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Replaces the placeholders a case may use: @home, @input (a file the
    // case fills), @dir (a directory) and @missing (a path that does not exist),
    // in UTF-8, as vor::run takes its arguments.
    std::string resolve(std::string text) const {
        // The values depend on this sandbox's random root, so a text must be resolved with the
        // same sandbox that the run uses. Bytes outside the placeholders pass through untouched:
        // "@dir/\xff" keeps its invalid byte after the root.
        const std::pair<std::string, std::string> placeholders[] = {
            {"@home", u8(rix_home())},
            {"@input", u8(root_ / "input")},
            {"@dir", u8(root_)},
            {"@missing", u8(root_ / "missing")},
        };
        for (const auto& [name, value] : placeholders) {
            // The search starts again at the front after each replacement, so a placeholder may
            // occur several times in one text. A value must therefore not contain its own
            // placeholder, or the loop would not end.
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
        }
        return text;
    }

private:
    fs::path root_;
};

// A file that cannot be opened gives an empty string, so a missing record shows up as a failed
// comparison with the expected text and not as an exception.
std::string read_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One row of a table. `want` is the stored body for accepted requests, the
// due time for WHEN rows, and a fragment of the reason for refused ones.
struct Case {
    std::string name;
    // What follows the program name on the command line, placeholders allowed. The due-time table
    // is the exception: it puts just the WHEN here and its test builds the full command.
    std::vector<std::string> args;
    std::string want;
    // The bytes offered on standard input. Rows whose body comes from elsewhere may fill it with
    // text that must not turn up in the record.
    std::string input;
    // Contents of the file "input" in the sandbox. No value means the file is not created, while
    // an empty string creates an empty file.
    std::optional<std::string> file;
    // No value stands for an unset RIX_HOME and an empty string for one that is set but empty; the
    // two are refused with different messages.
    std::optional<std::string> rix_home;
};

// The defaults describe the usual row: empty standard input, no input file and RIX_HOME at
// "@home". A row that needs RIX_HOME unset has to pass std::nullopt for it explicitly, after
// giving the two arguments before it.
Case make_case(std::string name, std::vector<std::string> args, std::string want, std::string input = {},
               std::optional<std::string> file = std::nullopt,
               std::optional<std::string> rix_home = std::string("@home")) {
    return Case{std::move(name),  std::move(args), std::move(want),
                std::move(input), std::move(file), std::move(rix_home)};
}

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Does not reset the sandbox, so a test can run several requests against the same one and see how
// they affect each other. A test may also pass its own `now` to work close to the limit of the
// clock.
Outcome run_case(const Sandbox& sandbox, const Case& c, system_clock::time_point now = fixed_now) {
    // The file must be in place before the run, because vor reads it during the call.
    if (c.file) sandbox.write("input", *c.file);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(sandbox.resolve(arg));
    std::optional<fs::path> rix_home;
    // RIX_HOME is passed as a path while the arguments stay UTF-8 strings, so only this value is
    // converted. An empty text still gives a present, empty path, distinct from std::nullopt.
    if (c.rix_home) rix_home = from_u8(sandbox.resolve(*c.rix_home));
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    const int code = vor::run(args, in, out, err, rix_home, now);
    return {code, out.str(), err.str()};
}

// The sandbox listing to expect when vor has written nothing: just the file that run_case placed
// there itself, if the row has one.
std::vector<std::string> inputs_only(const Case& c) {
    return c.file ? std::vector<std::string>{"input"} : std::vector<std::string>{};
}

TEST(VorNewAlarm, RecordsTheBodyFromEachSource) {
    // One hour after fixed_now: 23:30:00.750 on 28 February becomes 00:30:00.750 on the 29th, and
    // the fraction is dropped.
    const std::string due = "2024-02-29T00:30:00Z";
    // The row with a NUL byte gives its length of 6 explicitly, since a string built from the
    // literal alone would stop after "a". The last row sits exactly on the size limit; the table
    // of refused requests holds its counterparts, one byte longer.
    const Case cases[] = {
        make_case("standard input", {"new-alarm", "a1", "+1h"}, "stdin reminder body", "stdin reminder body"),
        make_case("message file, not standard input", {"new-alarm", "a1", "+1h", "--message-file", "@input"},
                  "reminder from file\n", "unread input", "reminder from file\n"),
        make_case("message file given with = before the ID", {"new-alarm", "--message-file=@input", "a1", "+1h"},
                  "reminder from file\n", "", "reminder from file\n"),
        make_case("words, not standard input", {"new-alarm", "a1", "+1h", "call", "the", "dentist"}, "call the dentist",
                  "unread input"),
        make_case("words after -- that look like options", {"new-alarm", "a1", "+1h", "--", "-5", "--message-file"},
                  "-5 --message-file"),
        make_case("drive path outside any MSYS root", {"new-alarm", "a1", "+1h", "--", "C:/Users/x"}, "C:/Users/x"),
        make_case("text naming Git without a drive", {"new-alarm", "a1", "+1h", "see", "Program Files/Git/"},
                  "see Program Files/Git/"),
        make_case("MSYS-looking body on standard input", {"new-alarm", "a1", "+1h"},
                  "C:/Program Files/Git/jub-plan-phase 19", "C:/Program Files/Git/jub-plan-phase 19"),
        make_case("NUL bytes and invalid UTF-8", {"new-alarm", "a1", "+1h"}, std::string("a\0b\xff\xfe\xc3", 6),
                  std::string("a\0b\xff\xfe\xc3", 6)),
        make_case("exactly 65536 bytes", {"new-alarm", "a1", "+1h"}, std::string(65536, 'x'), std::string(65536, 'x')),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each row keeps the files of one row out of the listing of the next.
        const Sandbox sandbox;
        const Outcome outcome = run_case(sandbox, c);
        EXPECT_EQ(outcome.code, vor::exit_ok);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "NEW-ALARM-SCHEDULED id=a1 due=" + due + "\n");
        // The body follows one blank line and is compared byte for byte, so an added or trimmed
        // newline would fail here.
        EXPECT_EQ(read_bytes(sandbox.record("a1")), "id: a1\ndue: " + due + "\n\n" + c.want);
        std::vector<std::string> expected = inputs_only(c);
        // The parents of the record are listed because vor has to create them. Anything extra,
        // such as a leftover temporary file, would break the comparison below.
        expected.insert(expected.end(), {"home", "home/nested", "home/nested/alarms", "home/nested/alarms/a1.alarm"});
        // inputs_only puts "input" at the front, but entries() sorts it behind the "home" paths.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sandbox.entries(), expected);
    }
}

TEST(VorNewAlarm, CountsTheDueTimeFromNow) {
    // Each row's args holds only the WHEN, and `want` is the due time. The row of 8760 hours is
    // 365 days; as 29 February 2024 lies within them, it ends on 27 February 2025 and not on the
    // 28th.
    const Case cases[] = {
        make_case("fraction of now cut", {"+0s"}, "2024-02-28T23:30:00Z"),
        make_case("seconds", {"+45s"}, "2024-02-28T23:30:45Z"),
        make_case("minutes into the leap day", {"+90m"}, "2024-02-29T01:00:00Z"),
        make_case("hours", {"+1h"}, "2024-02-29T00:30:00Z"),
        make_case("days into March", {"+2d"}, "2024-03-01T23:30:00Z"),
        make_case("a year of hours across a leap day", {"+8760h"}, "2025-02-27T23:30:00Z"),
        make_case("leading zeros", {"+000000000000000000000001s"}, "2024-02-28T23:30:01Z"),
        make_case("absolute", {"2031-12-31T23:59:59Z"}, "2031-12-31T23:59:59Z"),
        make_case("absolute leap day", {"2024-02-29T12:00:00Z"}, "2024-02-29T12:00:00Z"),
        make_case("absolute earliest", {"1970-01-01T00:00:00Z"}, "1970-01-01T00:00:00Z"),
        make_case("absolute latest", {"2262-04-11T23:47:16Z"}, "2262-04-11T23:47:16Z"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox sandbox;
        // Builds the real command around the row's WHEN, with "ring" as a body word so that
        // standard input is not needed.
        const Outcome outcome = run_case(sandbox, make_case(c.name, {"new-alarm", "a1", c.args[0], "ring"}, ""));
        EXPECT_EQ(outcome.code, vor::exit_ok);
        EXPECT_EQ(outcome.err, "NEW-ALARM-SCHEDULED id=a1 due=" + c.want + "\n");
        EXPECT_EQ(read_bytes(sandbox.record("a1")), "id: a1\ndue: " + c.want + "\n\nring");
    }
}

TEST(VorNewAlarm, StopsRelativeDueTimesAtTheLatestSecond) {
    // 16 seconds before 23:47:16, the latest absolute time that the due-time table accepts. So
    // "+16s" must land on that second and "+17s" must be refused.
    const system_clock::time_point late = sys_days{2262y / std::chrono::April / 11} + 23h + 47min;
    const Sandbox sandbox;
    const Outcome last = run_case(sandbox, make_case("last second", {"new-alarm", "a1", "+16s", "ring"}, ""), late);
    EXPECT_EQ(last.code, vor::exit_ok);
    EXPECT_EQ(last.err, "NEW-ALARM-SCHEDULED id=a1 due=2262-04-11T23:47:16Z\n");
    // Uses another ID in the same sandbox, because the record a1 from the accepted request already
    // exists and would hide whether this one wrote anything.
    const Outcome beyond = run_case(sandbox, make_case("beyond", {"new-alarm", "a2", "+17s", "ring"}, ""), late);
    EXPECT_EQ(beyond.code, vor::exit_invalid);
    // rfind with start position 0 can match only at the front, so a result of 0 means that the
    // message begins with this text.
    EXPECT_EQ(beyond.err.rfind("NEW-ALARM-INVALID: bad WHEN '+17s'", 0), 0u) << beyond.err;
    EXPECT_FALSE(fs::exists(sandbox.record("a2")));
}

TEST(VorNewAlarm, RefusesBodyWordsAnMsysShellMangled) {
    // `want` is the offending word in quotes. In the row of two words it ends before "19", so the
    // message has to name the single word and not the joined body.
    const Case cases[] = {
        make_case("one word after --", {"new-alarm", "a1", "+1h", "--", "C:/Program Files/Git/jub-plan-phase 19"},
                  "'C:/Program Files/Git/jub-plan-phase 19'"),
        make_case("first of two words", {"new-alarm", "a1", "+1h", "C:/Program Files/Git/jub-plan-phase", "19"},
                  "'C:/Program Files/Git/jub-plan-phase'"),
        make_case("later word", {"new-alarm", "a1", "+1h", "read", "C:/Program Files/Git/notes"},
                  "'C:/Program Files/Git/notes'"),
        make_case("backslashes and other case", {"new-alarm", "a1", "+1h", "c:\\PROGRAM FILES (X86)\\git\\notes"},
                  "'c:\\PROGRAM FILES (X86)\\git\\notes'"),
        make_case("MSYS2 root", {"new-alarm", "a1", "+1h", "D:/msys64/notes"}, "'D:/msys64/notes'"),
        make_case("per-user Git", {"new-alarm", "a1", "+1h", "C:/Users/me/AppData/Local/Programs/Git/notes"},
                  "'C:/Users/me/AppData/Local/Programs/Git/notes'"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox sandbox;
        const Outcome outcome = run_case(sandbox, c);
        EXPECT_EQ(outcome.code, vor::exit_invalid);
        EXPECT_EQ(outcome.out, "");
        // The whole refusal has to fit on one line, ended by a newline.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        // The message must name the cause and the word, and also the ways out: standard input,
        // --message-file or the environment setting.
        for (const std::string& part :
             {std::string("NEW-ALARM-INVALID"), std::string("MSYS-mangled"), c.want, std::string("standard input"),
              std::string("--message-file"), std::string("MSYS_NO_PATHCONV=1")}) {
            EXPECT_NE(outcome.err.find(part), std::string::npos) << "no " << part << " in " << outcome.err;
        }
        EXPECT_EQ(sandbox.entries(), inputs_only(c));
    }
}

TEST(VorNewAlarm, RefusesBadRequestsWithoutWritingAnything) {
    // One byte more than the largest body accepted in RecordsTheBodyFromEachSource.
    const std::string too_big(65537, 'x');
    // `want` may hold placeholders, as the messages quote paths. Of the large counts,
    // 9223372036854775807 still fits a signed 64-bit integer and 99999999999999999999 does not, so
    // both the parsing of the number and the sum with the current time are put to the test.
    const Case cases[] = {
        make_case("no command", {}, "no command"),
        make_case("unknown command", {"old-alarm"}, "unknown command 'old-alarm'"),
        make_case("missing ID", {"new-alarm"}, "missing ID"),
        make_case("missing WHEN", {"new-alarm", "a1"}, "missing WHEN"),
        make_case("unknown option", {"new-alarm", "a1", "+1h", "-x", "ring"}, "unknown option '-x'"),
        make_case("ID climbing out", {"new-alarm", "../evil", "+1h", "ring"}, "bad ID '../evil'"),
        make_case("ID with a separator", {"new-alarm", "a\\b", "+1h", "ring"}, "bad ID 'a\\b'"),
        make_case("ID with a dot", {"new-alarm", "evil.alarm", "+1h", "ring"}, "bad ID 'evil.alarm'"),
        make_case("empty ID", {"new-alarm", "", "+1h", "ring"}, "bad ID ''"),
        make_case("ID of 65 characters", {"new-alarm", std::string(65, 'i'), "+1h", "ring"}, "bad ID 'iii"),
        make_case("ID naming a Windows device", {"new-alarm", "Con", "+1h", "ring"}, "bad ID 'Con'"),
        make_case("hours beyond the clock", {"new-alarm", "a1", "+99999999999h", "ring"}, "bad WHEN '+99999999999h'"),
        make_case("count beyond 64 bits", {"new-alarm", "a1", "+99999999999999999999s", "ring"},
                  "bad WHEN '+99999999999999999999s'"),
        make_case("largest 64-bit count", {"new-alarm", "a1", "+9223372036854775807s", "ring"},
                  "bad WHEN '+9223372036854775807s'"),
        make_case("unknown unit", {"new-alarm", "a1", "+0x", "ring"}, "bad WHEN '+0x'"),
        make_case("upper-case unit", {"new-alarm", "a1", "+1H", "ring"}, "bad WHEN '+1H'"),
        make_case("no plus", {"new-alarm", "a1", "1h", "ring"}, "bad WHEN '1h'"),
        make_case("negative", {"new-alarm", "a1", "+-1h", "ring"}, "bad WHEN '+-1h'"),
        make_case("no count", {"new-alarm", "a1", "+h", "ring"}, "bad WHEN '+h'"),
        make_case("no unit", {"new-alarm", "a1", "+1", "ring"}, "bad WHEN '+1'"),
        make_case("trailing space", {"new-alarm", "a1", "+1h ", "ring"}, "bad WHEN '+1h '"),
        make_case("empty WHEN", {"new-alarm", "a1", "", "ring"}, "bad WHEN ''"),
        make_case("no such day", {"new-alarm", "a1", "2024-02-30T00:00:00Z", "ring"}, "bad WHEN '2024-02-30"),
        make_case("hour 24", {"new-alarm", "a1", "2024-02-28T24:00:00Z", "ring"}, "bad WHEN '2024-02-28T24"),
        make_case("minute 60", {"new-alarm", "a1", "2024-02-28T23:60:00Z", "ring"}, "bad WHEN '2024-02-28T23:60"),
        make_case("second 60", {"new-alarm", "a1", "2024-02-28T23:59:60Z", "ring"}, "bad WHEN '2024-02-28T23:59:60"),
        make_case("space for T", {"new-alarm", "a1", "2024-02-28 23:00:00Z", "ring"}, "bad WHEN '2024-02-28 23"),
        make_case("before 1970", {"new-alarm", "a1", "1969-12-31T23:59:59Z", "ring"}, "bad WHEN '1969-12-31"),
        make_case("empty standard input", {"new-alarm", "a1", "+1h"}, "body from standard input is empty"),
        make_case("blank standard input", {"new-alarm", "a1", "+1h"}, "only whitespace", " \r\n\t"),
        make_case("empty word", {"new-alarm", "a1", "+1h", ""}, "words after WHEN is empty"),
        make_case("65537 bytes on standard input", {"new-alarm", "a1", "+1h"}, "over 65536 bytes", too_big),
        make_case("65537 bytes of words", {"new-alarm", "a1", "+1h", too_big}, "over 65536 bytes"),
        make_case("65537 bytes in a file", {"new-alarm", "a1", "+1h", "--message-file", "@input"},
                  "--message-file '@input' is over 65536 bytes", "", too_big),
        make_case("empty file", {"new-alarm", "a1", "+1h", "--message-file", "@input"},
                  "--message-file '@input' is empty", "", ""),
        make_case("message file is a directory", {"new-alarm", "a1", "+1h", "--message-file", "@dir"},
                  "--message-file '@dir': it is a directory"),
        make_case("message file is missing", {"new-alarm", "a1", "+1h", "--message-file", "@missing"},
                  "--message-file '@missing'"),
        make_case("message file name that is not UTF-8", {"new-alarm", "a1", "+1h", "--message-file", "@dir/\xff"},
                  "cannot read --message-file '@dir/\xff'"),
        make_case("--message-file without a value", {"new-alarm", "a1", "+1h", "--message-file"},
                  "--message-file needs a value"),
        make_case("--message-file= without a value", {"new-alarm", "a1", "+1h", "--message-file="},
                  "--message-file needs a value"),
        make_case("--message-file twice",
                  {"new-alarm", "a1", "+1h", "--message-file", "@input", "--message-file", "@input"},
                  "--message-file given twice", "", "ring"),
        make_case("words and a file", {"new-alarm", "a1", "+1h", "--message-file", "@input", "ring"},
                  "both as words and by --message-file", "", "ring"),
        make_case("RIX_HOME unset", {"new-alarm", "a1", "+1h", "ring"}, "RIX_HOME is not set", "", std::nullopt,
                  std::nullopt),
        make_case("RIX_HOME empty", {"new-alarm", "a1", "+1h", "ring"}, "RIX_HOME is empty", "", std::nullopt, ""),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox sandbox;
        const Outcome outcome = run_case(sandbox, c);
        EXPECT_EQ(outcome.code, vor::exit_invalid);
        EXPECT_EQ(outcome.out, "");
        // Only the first line is judged because more may follow: a call without arguments also
        // prints the usage text to standard error. If there is no newline, find gives npos and
        // substr takes everything.
        const std::string first_line = outcome.err.substr(0, outcome.err.find('\n'));
        EXPECT_EQ(first_line.rfind("NEW-ALARM-INVALID: ", 0), 0u) << outcome.err;
        // Resolved with this row's sandbox, so that "@input" turns into the same random path that
        // vor was given.
        EXPECT_NE(first_line.find(sandbox.resolve(c.want)), std::string::npos) << outcome.err;
        // Not even the RIX_HOME folder may appear, so a request has to be refused before any
        // directory is created.
        EXPECT_EQ(sandbox.entries(), inputs_only(c));
    }
}

TEST(VorNewAlarm, ReplacesAnAlarmWithTheSameId) {
    const Sandbox sandbox;
    // The value serves as WHEN and as the last body word, which ties both parts of the record to
    // the run that wrote them.
    for (const std::string when : {"+1h", "+2h"}) {
        // ASSERT stops the test at a failed run, since the checks below mean something only after
        // both requests were accepted.
        ASSERT_EQ(run_case(sandbox, make_case(when, {"new-alarm", "a1", when, "ring", when}, "")).code, vor::exit_ok);
    }
    // 23:30 plus two hours is 01:30 on the leap day. Header and body must both come from the
    // second run, with nothing kept from the first.
    EXPECT_EQ(read_bytes(sandbox.record("a1")), "id: a1\ndue: 2024-02-29T01:30:00Z\n\nring +2h");
    EXPECT_EQ(sandbox.entries(),
              (std::vector<std::string>{"home", "home/nested", "home/nested/alarms", "home/nested/alarms/a1.alarm"}));
}

TEST(VorNewAlarm, ReportsAFailedWriteNamingThePath) {
    // `blocker` is a file created beforehand, relative to the sandbox root, and `failed` is the
    // path that the error message must name.
    struct Blocked {
        std::string name;
        fs::path blocker;
        fs::path failed;
    };
    // In the first row a plain file stands where the folder "home" is needed, so the directories
    // below it cannot be created. In the second, the file "keep" makes a1.alarm a directory that
    // is not empty, so the record cannot take that name.
    const Blocked cases[] = {
        {"RIX_HOME under a file", "home", "home/nested/alarms"},
        {"record name taken by a directory", "home/nested/alarms/a1.alarm/keep", "home/nested/alarms/a1.alarm"},
    };
    for (const Blocked& c : cases) {
        SCOPED_TRACE(c.name);
        const Sandbox sandbox;
        sandbox.write(c.blocker, "blocker");
        // Taken after the blocker is written and before the run, so the comparison at the end
        // shows that the failed attempt neither left a partial file nor removed the blocker.
        const std::vector<std::string> before = sandbox.entries();
        const Outcome outcome = run_case(sandbox, make_case(c.name, {"new-alarm", "a1", "+1h", "ring"}, ""));
        EXPECT_EQ(outcome.code, vor::exit_failed);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.rfind("NEW-ALARM-FAILED: ", 0), 0u) << outcome.err;
        // The table spells paths with "/", while the message is expected to use the platform's own
        // separator; make_preferred turns them into backslashes on Windows.
        const fs::path failed = (sandbox.root() / c.failed).make_preferred();
        const std::string quoted = std::string(1, '\'').append(u8(failed)).append(1, '\'');
        EXPECT_NE(outcome.err.find(quoted), std::string::npos) << outcome.err;
        EXPECT_EQ(sandbox.entries(), before);
    }
}

TEST(VorNewAlarm, PrintsUsage) {
    // `on_stdout` tells which stream must carry the usage text; the other one must stay empty.
    struct Asked {
        std::vector<std::string> args;
        int code;
        bool on_stdout;
    };
    // Help that was asked for is a success and goes to standard output. A call without arguments
    // gets the same usage line, but as an error on standard error.
    const Asked cases[] = {{{"--help"}, vor::exit_ok, true},
                           {{"-h"}, vor::exit_ok, true},
                           {{}, vor::exit_invalid, false}};
    for (const Asked& c : cases) {
        // The row without arguments has no args[0] to read, so it needs a label of its own.
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        const Sandbox sandbox;
        const Outcome outcome = run_case(sandbox, make_case("usage", c.args, ""));
        EXPECT_EQ(outcome.code, c.code);
        // Picks the two streams by role, so the same checks serve both directions.
        const std::string& usage = c.on_stdout ? outcome.out : outcome.err;
        const std::string& other = c.on_stdout ? outcome.err : outcome.out;
        EXPECT_NE(usage.find("usage: vor new-alarm ID WHEN [--message-file PATH] [--] [BODY...]\n"), std::string::npos);
        EXPECT_EQ(other, "");
    }
}

}  // namespace
