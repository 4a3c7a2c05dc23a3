// The command a failed test's report offers for running it again, for sh and
// for PowerShell, judged on Linux as on Windows: the quoting is pure.
#include "testkit/rerun.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testkit::Setting;
using testkit::Shell;

// Checks the exact text that rerun_command builds from a shell, a program path, settings and a
// test name. Each row of the table is one such call with its expected command, and a single loop
// compares them all. No shell is started, so a change in quoting shows up as a difference in text.
struct Case {
    std::string label;
    Shell shell;
    std::string program;
    std::vector<Setting> settings;
    std::string test;
    std::string expected;
};

TEST(RerunCommand, CarriesTheSettingsQuotedForTheShell) {
    const std::vector<Setting> plain = {{"VOR_EXE", "/opt/cli/vor"}, {"VOR_TIMEOUT", "30"}};
    // Inside single quotes sh cannot escape a quote, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'. PowerShell doubles the quote instead,
    // giving 'it''s', and does so for typographic single quotes too, since it reads them as
    // quotes. The path out=1/suite is quoted because sh would take the bare word for an
    // assignment. PowerShell has no assignments in front of a command, so settings become $env:
    // statements ended by semicolons, and the & is needed to run a quoted string as a command.
    const std::vector<Case> cases = {
        {"sh, no settings", Shell::posix, "build/bin/suite", {}, "t", "build/bin/suite --exact t --keep-tmp"},
        {"sh, settings always in single quotes", Shell::posix, "./suite", plain, "stdin_body_accepted",
         "VOR_EXE='/opt/cli/vor' VOR_TIMEOUT='30' ./suite --exact stdin_body_accepted --keep-tmp"},
        {"sh, a quote, a space, a dollar and a line end in a value",
         Shell::posix,
         "./suite",
         {{"VOR_TARGET_RUNNER", "it's $HOME\nx"}},
         "t",
         "VOR_TARGET_RUNNER='it'\\''s $HOME\nx' ./suite --exact t --keep-tmp"},
        {"sh, a program path with a space",
         Shell::posix,
         "/home/dev/my build/suite",
         {},
         "t",
         "'/home/dev/my build/suite' --exact t --keep-tmp"},
        {"sh, a program that would read as a setting",
         Shell::posix,
         "out=1/suite",
         {},
         "t",
         "'out=1/suite' --exact t --keep-tmp"},
        {"sh, a test name with a space", Shell::posix, "suite", {}, "a b", "suite --exact 'a b' --keep-tmp"},
        {"PowerShell, no settings",
         Shell::powershell,
         R"(C:\build\suite.exe)",
         {},
         "t",
         R"(& 'C:\build\suite.exe' --exact t --keep-tmp)"},
        {"PowerShell, settings set first",
         Shell::powershell,
         R"(C:\path\suite.exe)",
         {{"VOR_EXE", R"(C:\cli\vor.exe)"}, {"VOR_TIMEOUT", "30"}},
         "stdin_body_accepted",
         R"($env:VOR_EXE='C:\cli\vor.exe'; $env:VOR_TIMEOUT='30'; & 'C:\path\suite.exe' --exact stdin_body_accepted --keep-tmp)"},
        {"PowerShell, quotes in a value and a program path with a space",
         Shell::powershell,
         R"(C:\Program Files\it's\suite.exe)",
         {{"VOR_TARGET_RUNNER", R"(it's "$x")"}},
         "t",
         R"($env:VOR_TARGET_RUNNER='it''s "$x"'; & 'C:\Program Files\it''s\suite.exe' --exact t --keep-tmp)"},
        {"PowerShell, typographic single quotes doubled",
         Shell::powershell,
         "suite.exe",
         {{"NOTE", "\xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B \xE2\x80\x9C"}},
         "t",
         "$env:NOTE='\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99 "
         "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B "
         "\xE2\x80\x9C'; & 'suite.exe' --exact t --keep-tmp"},
        {"PowerShell, a test name with a space or a dollar",
         Shell::powershell,
         "suite.exe",
         {},
         "a $b",
         "& 'suite.exe' --exact 'a $b' --keep-tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Compares the whole command, so an extra space or needless quotes around a plain name
        // such as t fail the case too.
        EXPECT_EQ(testkit::rerun_command(c.shell, c.program, c.settings, c.test), c.expected);
    }
}

}  // namespace
