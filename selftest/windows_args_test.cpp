#include "support/windows_args.hpp"

#include "selftest/common/hard_arguments.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/windows_command_line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// How the C runtimes since Visual C++ 2008, which the tests' children use,
// read the line back.
std::vector<std::string> parse_windows_command_line(std::string_view line) {
    return windows_runtime::read_command_line(line, windows_runtime::DoubledQuote::stays_open);
}

constexpr std::string_view program = "C:\\Program Files\\x y\\probe.exe";

TEST(QuoteWindowsArg, QuotesOnlyWhatNeedsItAndDoublesBackslashesOnlyBeforeAQuote) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    auto make_case = [](std::string arg, std::string quoted) { return Case{std::move(arg), std::move(quoted)}; };
    const std::vector<Case> cases = {
        make_case("plain", "plain"),
        make_case("C:\\dir\\", "C:\\dir\\"),
        make_case("a\\\\b", "a\\\\b"),
        make_case("", "\"\""),
        make_case("two words", "\"two words\""),
        make_case("tab\tx", "\"tab\tx\""),
        make_case("line\nx", "\"line\nx\""),
        make_case("vt\vx", "\"vt\vx\""),
        make_case("a\"b", "\"a\\\"b\""),
        make_case("a\\\"b", "\"a\\\\\\\"b\""),
        make_case("dir x\\", "\"dir x\\\\\""),
        make_case("dir x\\\\", "\"dir x\\\\\\\\\""),
        make_case("in x\\side", "\"in x\\side\""),
        make_case("\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"),
    };
    for (const Case& c : cases) EXPECT_EQ(support::quote_windows_arg(c.arg), c.quoted) << "argument: " << c.arg;
}

TEST(WindowsCommandLine, EachHardArgumentComesBackWholeFromTheRuntimesParser) {
    for (const std::string& arg : hard_arguments) {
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
    EXPECT_EQ(parse_windows_command_line(support::windows_command_line("C:\\a\\b c\\", {"d"})),
              (std::vector<std::string>{"C:\\a\\b c\\", "d"}));
    const std::string odd = "C:\\Users\\dev x\\odd\"q\\vor.exe";
    EXPECT_TRUE(throws_system_error_naming([&] { support::windows_command_line(odd, {"new-alarm"}); }, odd,
                                           std::make_error_code(std::errc::invalid_argument)));
}

TEST(IsBatchFile, KnowsTheNamesWindowsHandsToTheCommandInterpreter) {
    struct Case {
        std::string path;
        bool batch;
    };
    auto make_case = [](std::string path, bool batch) { return Case{std::move(path), batch}; };
    const std::vector<Case> cases = {
        make_case("x.bat", true),
        make_case("C:\\dir\\x.cmd", true),
        make_case("C:\\dir\\X.BAT", true),
        make_case("C:/dir/run.Cmd", true),
        make_case("x.bat. .", true),
        make_case("x.cmd...", true),
        make_case("x.bat   ", true),
        make_case("C:x.bat", true),
        make_case("\\\\server\\share\\tool.bAt", true),
        make_case("x.exe", false),
        make_case("vor", false),
        make_case("x.bat.exe", false),
        make_case("x.batch", false),
        make_case("x.bat\\vor.exe", false),
        make_case("C:\\my.bat\\", false),
        make_case("cmd", false),
        make_case("bat", false),
        make_case("", false),
        make_case(". .", false),
    };
    for (const Case& c : cases) EXPECT_EQ(support::is_batch_file(c.path), c.batch) << "path: " << c.path;
}

}  // namespace
