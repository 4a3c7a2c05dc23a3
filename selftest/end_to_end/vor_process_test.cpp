// The built vor run as a process, as the intake suite runs it, with hostile
// arguments and bodies. A refused request ends in exit 2 and one
// NEW-ALARM-INVALID line and leaves no file under RIX_HOME; a body that is
// odd but valid is stored byte for byte, with no temp file beside it.

#include "selftest/common/test_files.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs the built vor once per table row and judges its exit code, its output and the files it
// leaves. A Case holds the arguments, the standard input and the text to expect; run_vor turns it
// into a process with its own RIX_HOME. One test expects refusals and no files, the other expects
// exactly one stored record whose end is the body.
struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string expected;  // part of the refusal, or the stored body
    // A case that leaves this out gives vor no bytes on standard input, which the empty-body case
    // relies on.
    std::string input = {};
};

// Runs vor on the case with RIX_HOME at `rix`, an empty directory.
support::Output run_vor(const Case& c, const fs::path& rix) {
    // An existing directory is accepted without complaint, so the caller must pass a fresh name
    // for the home to be empty.
    fs::create_directories(rix);
    support::Command command(VOR_PATH);
    for (const std::string& arg : c.args) command.arg(arg);
    command.env("RIX_HOME", rix.string());
    command.stdin_bytes(c.input);
    return command.run();
}

// A megabyte holding every byte value, NUL and bytes UTF-8 never uses included.
std::string hostile_megabyte() {
    // 1 << 20 is 1,048,576 bytes, sixteen times the 65536 that the refusal names.
    std::string bytes(1 << 20, '\0');
    // 131 is odd, so the low byte of i * 131 takes all 256 values in every run of 256 positions:
    // 0, 131, 6 (262 - 256), 137 and so on.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
    return bytes;
}

TEST(VorProcess, RefusesHostileRequestsWithOneLineAndWritesNoFile) {
    const support::TempDir scratch = support::TempDir::create();
    const std::string missing = (scratch.path() / "missing").string();
    // Invalid UTF-8 is expected back raw, but control bytes as visible escapes: the newline in the
    // ID becomes the four characters \x0a, which keeps the refusal on one line.
    const std::vector<Case> cases = {
        {"no arguments", {}, "no command"},
        {"empty arguments", {"", "", ""}, "unknown command ''"},
        {"empty body on stdin", {"new-alarm", "a1", "+1h"}, "body from standard input is empty"},
        {"1 MiB of NUL and invalid UTF-8 on stdin", {"new-alarm", "a1", "+1h"}, "over 65536 bytes", hostile_megabyte()},
        {"ID of invalid UTF-8", {"new-alarm", "\xff\xfe", "+1h", "ring"}, "bad ID '\xff\xfe'"},
        {"WHEN of invalid UTF-8", {"new-alarm", "a1", "+1\xc3h", "ring"}, "bad WHEN '+1\xc3h'"},
        {"ID of control bytes", {"new-alarm", "a\nb\r\x1b[2J", "+1h", "ring"}, "bad ID 'a\\x0ab\\x0d\\x1b[2J'"},
        {"ID climbing out of RIX_HOME", {"new-alarm", "../../outside", "+1h", "ring"}, "bad ID '../../outside'"},
        {"absolute path as ID", {"new-alarm", "/etc/passwd", "+1h", "ring"}, "bad ID '/etc/passwd'"},
        {"MSYS-mangled path as body",
         {"new-alarm", "a1", "+1h", "--", "C:/Program Files/Git/etc/passwd"},
         "MSYS-mangled"},
        {"--message-file on a directory",
         {"new-alarm", "a1", "+1h", "--message-file", scratch.path().string()},
         "it is a directory"},
        {"--message-file on a missing file",
         {"new-alarm", "a1", "+1h", "--message-file", missing},
         "cannot read --message-file '" + missing + "'"},
        {"--message-file on an endless device",
         {"new-alarm", "a1", "+1h", "--message-file", "/dev/zero"},
         "over 65536 bytes"},
        {"WHEN +99999999999h", {"new-alarm", "a1", "+99999999999h", "ring"}, "bad WHEN '+99999999999h'"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The index gives each case its own home, so a file left by one cannot fail another. The
        // space in the name also tests a RIX_HOME that contains one.
        const fs::path rix = scratch.path() / ("rix " + std::to_string(i));
        const support::Output output = run_vor(c, rix);
        const std::string_view err = output.err;
        EXPECT_EQ(output.status.code, 2u) << err;
        EXPECT_EQ(std::string_view(output.out), "");
        // With no newline in the text, find gives npos and substr takes all of it, so the checks
        // below still have a line to judge.
        const std::string_view first_line = err.substr(0, err.find('\n'));
        EXPECT_TRUE(first_line.starts_with("NEW-ALARM-INVALID: ")) << err;
        EXPECT_NE(first_line.find(c.expected), std::string::npos) << err;
        // Without arguments the usage follows the line.
        if (!c.args.empty()) {
            // Three empty arguments still make args non-empty, so that case too must print exactly
            // one line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        // Directories are listed with a trailing slash, as in "alarms/", so vor may create folders
        // before it refuses, but no file.
        for (const std::string& path : tree(rix)) EXPECT_TRUE(path.ends_with('/')) << "left behind: " << path;
    }
}

TEST(VorProcess, StoresOddButValidBodiesByteForByteAndNothingElse) {
    const support::TempDir scratch = support::TempDir::create();
    // The length is needed because the first byte is NUL, which would otherwise give an empty
    // string. Eleven takes the ten bytes written here and the literal's own terminating NUL, so
    // the body also ends in NUL.
    const std::string odd("\0\xff\xfe\xc3 \0tail", 11);
    const fs::path message_file = scratch.path() / "message";
    support::write_file(message_file, odd);
    // Cases on stdin give the same bytes twice, as expected and as input. Words after -- are
    // joined by one space: "/etc/passwd" and "../x" become "/etc/passwd ../x".
    const std::vector<Case> cases = {
        {"NUL bytes and invalid UTF-8 on stdin", {"new-alarm", "a1", "+1h"}, odd, odd},
        {"NUL bytes and invalid UTF-8 in --message-file",
         {"new-alarm", "a1", "+1h", "--message-file", message_file.string()},
         odd},
        {"paths on stdin",
         {"new-alarm", "a1", "+1h"},
         "../../etc/passwd\nC:/Program Files/Git/x",
         "../../etc/passwd\nC:/Program Files/Git/x"},
        {"paths as words", {"new-alarm", "a1", "+1h", "--", "/etc/passwd", "../x"}, "/etc/passwd ../x"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Every case schedules the ID a1, so separate homes keep one record from meeting another.
        const fs::path rix = scratch.path() / ("rix " + std::to_string(i));
        const support::Output output = run_vor(c, rix);
        const std::string_view err = output.err;
        EXPECT_EQ(output.status.code, 0u) << err;
        EXPECT_TRUE(err.starts_with("NEW-ALARM-SCHEDULED id=a1 due=")) << err;
        EXPECT_EQ(tree(rix), (std::set<std::string>{"alarms/", "alarms/a1.alarm"}));
        const std::string record = read_file(rix / "alarms" / "a1.alarm");
        // Searching backwards from position 0 can match only at the very start, so 0 means that
        // the record opens with these lines.
        EXPECT_EQ(record.rfind("id: a1\ndue: ", 0), 0u) << record;
        // The body follows the Z that ends the last header line and one empty line. Nothing may
        // come after it; even an added newline fails.
        EXPECT_TRUE(record.ends_with("Z\n\n" + c.expected)) << record;
    }
}

}  // namespace
