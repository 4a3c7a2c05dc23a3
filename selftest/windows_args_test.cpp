// Windows' rules for command lines, judged on every platform: quoting read back
// by the C runtime's parser, batch file names and the length limit.

#include "support/windows_args.hpp"

#include "selftest/common/hard_arguments.hpp"
#include "selftest/common/system_error_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// How the C runtimes since Visual C++ 2008, which the tests' children use,
// read the line back.
std::vector<std::string> parse_windows_command_line(std::string_view line) {
    // The line is read back in-process, with no child started, so these round trips run on every
    // platform.
    return support::read_windows_command_line(line);
}

// The space matters: left unquoted, this path would be split into two arguments, so each round
// trip below also checks how the program is written.
constexpr std::string_view program = "C:\\Program Files\\x y\\probe.exe";

TEST(QuoteWindowsArg, QuotesOnlyWhatNeedsItAndDoublesBackslashesOnlyBeforeAQuote) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"a\\\\b", "a\\\\b"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\tx", "\"tab\tx\""},
        {"line\nx", "\"line\nx\""},
        {"vt\vx", "\"vt\vx\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"dir x\\", "\"dir x\\\\\""},
        {"dir x\\\\", "\"dir x\\\\\\\\\""},
        {"in x\\side", "\"in x\\side\""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(support::quote_windows_arg(c.arg), c.quoted) << "argument: " << c.arg;
}

TEST(WindowsCommandLine, EachHardArgumentComesBackWholeFromTheRuntimesParser) {
    for (const std::string& arg : hard_arguments) {
        // If an argument's end were quoted wrongly, it would run into "next" or split, so the
        // follower exposes what a lone argument could hide.
        const std::string line = support::windows_command_line(program, {arg, "next"});
        EXPECT_EQ(parse_windows_command_line(line), (std::vector<std::string>{std::string(program), arg, "next"}))
            << "command line: " << line;
    }
    std::vector<std::string> all = {std::string(program)};
    all.insert(all.end(), hard_arguments.begin(), hard_arguments.end());
    EXPECT_EQ(parse_windows_command_line(support::windows_command_line(program, hard_arguments)), all);
}

TEST(WindowsCommandLine, TheProgramIsQuotedWholeAndCannotHoldAQuote) {
    EXPECT_EQ(support::windows_command_line("C:\\x\\vor.exe", {}), "\"C:\\x\\vor.exe\"");
    // The runtime reads backslashes in the program name literally, so the last one must not be
    // doubled as it would be in an argument.
    EXPECT_EQ(parse_windows_command_line(support::windows_command_line("C:\\a\\b c\\", {"d"})),
              (std::vector<std::string>{"C:\\a\\b c\\", "d"}));
    // The program name has no escape for a quote, so the path is refused with an error that names
    // it.
    const std::string odd = "C:\\Users\\dev x\\odd\"q\\vor.exe";
    EXPECT_TRUE(throws_system_error_naming([&] { support::windows_command_line(odd, {"new-alarm"}); }, odd,
                                           std::make_error_code(std::errc::invalid_argument)));
}

TEST(IsBatchFile, KnowsTheNamesWindowsHandsToTheCommandInterpreter) {
    struct Case {
        std::string path;
        bool batch;
    };
    // Only the last component's extension decides, in any case, after the trailing dots and spaces
    // that Windows drops: "x.bat. ." counts as x.bat, but x.bat\vor.exe does not.
    const std::vector<Case> cases = {
        {"x.bat", true},
        {"C:\\dir\\x.cmd", true},
        {"C:\\dir\\X.BAT", true},
        {"C:/dir/run.Cmd", true},
        {"x.bat. .", true},
        {"x.cmd...", true},
        {"x.bat   ", true},
        {"C:x.bat", true},
        {"\\\\server\\share\\tool.bAt", true},
        {"x.exe", false},
        {"vor", false},
        {"x.bat.exe", false},
        {"x.batch", false},
        {"x.bat\\vor.exe", false},
        {"C:\\my.bat\\", false},
        {"cmd", false},
        {"bat", false},
        {"", false},
        {". .", false},
    };
    for (const Case& c : cases) EXPECT_EQ(support::is_batch_file(c.path), c.batch) << "path: " << c.path;
}

TEST(WindowsCommandLineLength, IsRefusedPastWhatWindowsTakesNamingTheLength) {
    // The length passed excludes the closing NUL: 32766 units make 32767 with it, the most
    // allowed, and one more is refused.
    EXPECT_NO_THROW(support::check_windows_command_line_length("C:\\vor.exe", 32766));
    try {
        support::check_windows_command_line_length("C:\\vor.exe", 32767);
        FAIL() << "a command line of 32,768 units with its NUL passed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::argument_list_too_long);
        // Only the start is compared, because the system's own error text follows it and differs
        // between platforms.
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("start C:\\vor.exe: the command line is 32768 UTF-16 units long with its closing "
                                     "NUL; Windows takes at most 32767: "))
            << error.what();
    }
}

}  // namespace
