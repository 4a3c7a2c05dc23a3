// The built vor run as a child, to judge what only its main and platform seam
// decide: standard input taken as bytes, and arguments and RIX_HOME beyond
// ASCII reaching the file system intact.

#include "selftest/common/test_files.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string due = "2031-12-31T23:59:59Z";
// "é λ" in UTF-8: no single-byte code page of Windows holds both letters.
const std::string beyond_ascii = "\xC3\xA9 \xCE\xBB";

// vor's standard error is a text stream, whose lines end in CR LF on Windows.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

struct Case {
    std::string label;
    std::string home;                // RIX_HOME's folder in the sandbox, UTF-8
    std::vector<std::string> words;  // after "new-alarm a1 WHEN"; "@file" is the message file's path
    std::string file_name;           // the message file in the sandbox, UTF-8; none when empty
    std::string input;               // standard input, or the message file's bytes
    std::string body;                // what the record must hold after its header
};

TEST(VorPlatform, RecordsTheRequestAsItWasSent) {
    const std::string ctrl_z = "\x1A";
    const std::string raw = "line one\r\nline two" + ctrl_z + " after Ctrl-Z\r\n" + ctrl_z + "\n";
    const std::vector<Case> cases = {
        {"standard input with CR LF and Ctrl-Z bytes", "rix", {}, "", raw, raw},
        {"RIX_HOME beyond ASCII", "rix " + beyond_ascii, {}, "", "stdin body", "stdin body"},
        {"body words beyond ASCII",
         "rix",
         {"--", "caf\xC3\xA9", beyond_ascii},
         "",
         "unread",
         "caf\xC3\xA9 " + beyond_ascii},
        {"message file named beyond ASCII",
         "rix " + beyond_ascii,
         {"--message-file", "@file"},
         "note " + beyond_ascii + ".txt",
         raw,
         raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir sandbox = support::TempDir::create();
        const fs::path home = sandbox.path() / support::path_from_utf8(c.home);
        support::Command command(VOR_PATH);
        command.arg("new-alarm").arg("a1").arg(due);
        std::set<std::string> expected_entries = {c.home + "/", c.home + "/alarms/", c.home + "/alarms/a1.alarm"};
        if (!c.file_name.empty()) {
            support::write_file(sandbox.path() / support::path_from_utf8(c.file_name), c.input);
            expected_entries.insert(c.file_name);
        } else {
            command.stdin_bytes(c.input);
        }
        for (const std::string& word : c.words) {
            command.arg(word == "@file" ? support::path_to_utf8(sandbox.path() / support::path_from_utf8(c.file_name))
                                        : word);
        }
        command.env("RIX_HOME", support::path_to_utf8(home));

        const support::Output output = command.run();
        EXPECT_EQ(output.status.code, 0u) << output.err;
        EXPECT_EQ(lines_of(output.err.str()), std::vector<std::string>{"NEW-ALARM-SCHEDULED id=a1 due=" + due});
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(read_file(home / "alarms" / "a1.alarm"), "id: a1\ndue: " + due + "\n\n" + c.body);
        EXPECT_EQ(tree(sandbox.path()), expected_entries);
    }
}

}  // namespace
