// Windows' rules for command lines, judged on every platform: quoting read back
// by the C runtime's parser, batch file names and the length limit.

#include "support/windows_args.hpp"

#include "selftest/common/hard_arguments.hpp"
#include "selftest/common/system_error_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// How the C runtimes since Visual C++ 2008, which the tests' children use,
// read the line back.
std::vector<std::string> parse_windows_command_line(std::string_view line) {
    return support::read_windows_command_line(line);
}

// Both the folder and the path as a whole hold spaces, so a line that left the program unquoted
// would be split at the first one.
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
    // The word "next" after each argument shows where that argument ends: quoting that closes too
    // late would swallow it, and quoting that closes too early would split what comes before it.
    for (const std::string& arg : hard_arguments) {
        const std::string line = support::windows_command_line(program, {arg, "next"});
        EXPECT_EQ(parse_windows_command_line(line), (std::vector<std::string>{std::string(program), arg, "next"}))
            << "command line: " << line;
    }
    // With all arguments on one line, a quote left open by one of them would show up in those
    // after it.
    std::vector<std::string> all = {std::string(program)};
    all.insert(all.end(), hard_arguments.begin(), hard_arguments.end());
    EXPECT_EQ(parse_windows_command_line(support::windows_command_line(program, hard_arguments)), all);
}

TEST(WindowsCommandLine, TheProgramIsQuotedWholeAndCannotHoldAQuote) {
    EXPECT_EQ(support::windows_command_line("C:\\x\\vor.exe", {}), "\"C:\\x\\vor.exe\"");
    // The parser reads the program name without backslash escapes, so the backslash before the
    // closing quote must stay single, unlike the one at the end of an argument. For the same
    // reason a quote inside the name has no spelling at all, and the path below is refused with
    // invalid_argument.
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

// What the command interpreter does to a line before it runs anything: the
// %NAME% expansion of its command-line mode, where a name it does not know
// stays as written and only the first % of it is passed over. The variables
// are those this model knows; %cd:~,% is the empty part of the current folder.
std::string cmd_expand(std::string_view line) {
    const std::vector<std::pair<std::string_view, std::string_view>> variables = {{"OS", "Windows_NT"}, {"cd:~,", ""}};
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        // Only a % with another % after it can open a name; any other character falls through and
        // is copied.
        const std::size_t close = line[i] == '%' ? line.find('%', i + 1) : std::string_view::npos;
        if (close != std::string_view::npos) {
            const std::string_view name = line.substr(i + 1, close - i - 1);
            // The name between the signs must match exactly, and an empty name matches nothing. So
            // %%cd:~,%OS%%cd:~,% keeps its first %, drops %cd:~,%, copies OS, keeps the next %
            // because an empty name follows it, and drops the last %cd:~,%, which leaves %OS%.
            const auto known = std::find_if(variables.begin(), variables.end(),
                                            [&](const auto& variable) { return variable.first == name; });
            if (known != variables.end()) {
                out += known->second;
                // Scanning goes on after the closing %, so a value put in is not expanded again.
                i = close + 1;
                continue;
            }
        }
        // After an unknown name just one character is copied, so its closing % may still open the
        // next name: %a%OS% becomes %aWindows_NT.
        out += line[i++];
    }
    return out;
}

// The characters of `line` that the command interpreter reads outside
// double quotes and that would start, chain or redirect a command.
std::string unquoted_operators(std::string_view line) {
    std::string found;
    bool quoted = false;
    for (const char c : line) {
        // Each quote flips the state, even after a backslash, which means nothing to the
        // interpreter. This is why an escaped quote that suits the C runtime can leave the rest of
        // an argument exposed here.
        if (c == '"') quoted = !quoted;
        if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) found += c;
    }
    return found;
}

constexpr std::string_view interpreter = "C:\\Windows\\system32\\cmd.exe";

TEST(WindowsBatchCommandLine, QuotesEveryArgumentDoublesQuotesAndKeepsPercentFromExpanding) {
    struct Case {
        std::vector<std::string> args;
        std::string tail;  // after the script's quoted path
    };
    // A quote is written twice, so the interpreter's quoting closes and reopens at once, while a
    // program still reads one quote. Backslashes before a quote are doubled for that program's
    // sake. Each % is followed by %cd:~,%, which expands to nothing and keeps the first % from
    // pairing with a later one.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"new-alarm", "test-id", "+1h"}, R"( "new-alarm" "test-id" "+1h")"},
        {{""}, R"( "")"},
        {{"two words"}, R"( "two words")"},
        {{"a\"b"}, R"( "a""b")"},
        {{"a\\\"b"}, R"( "a\\""b")"},
        {{"dir x\\"}, R"( "dir x\\")"},
        {{"C:\\a\\b"}, R"( "C:\a\b")"},
        {{"50%"}, R"( "50%%cd:~,%")"},
        {{"%OS%"}, R"( "%%cd:~,%OS%%cd:~,%")"},
        {{"a&b|c^d<e>f(g)!h!"}, R"( "a&b|c^d<e>f(g)!h!")"},
    };
    for (const Case& c : cases) {
        // The outer pair of quotes is the one /c strips. The %cd:~,% escape needs the command
        // extensions that /e:ON turns on, /v:OFF keeps !h! as written, and /d skips AutoRun
        // commands.
        EXPECT_EQ(support::windows_batch_command_line(interpreter, "C:\\npm\\vor.cmd", c.args),
                  std::string("\"C:\\Windows\\system32\\cmd.exe\" /e:ON /v:OFF /d /c \"\"C:\\npm\\vor.cmd\"") + c.tail +
                      "\"")
            << "first argument: " << (c.args.empty() ? "(none)" : c.args.front());
    }
}

TEST(WindowsBatchCommandLine, NoArgumentOrFolderCanRunACommandAndAProgramGivenTheArgumentsReadsThemBack) {
    std::vector<std::string> args;
    for (const std::string& arg : hard_arguments) {
        // An argument with a line feed makes the builder throw, so it cannot take part here; the
        // refusal test below covers it.
        if (arg.find('\n') == std::string::npos) args.push_back(arg);
    }
    args.insert(args.end(), {"p&echo,INJECTED&echo,", "\"&echo INJECTED&\"", "%OS%", "%%OS%%", "^", "^\"&\"^", "!OS!"});
    for (const std::string_view script : {"C:\\npm\\vor.cmd", "C:\\Users\\John Smith\\npm\\vor.cmd",
                                          "C:\\p&echo,INJECTED&echo,\\vor.cmd", "C:\\a %OS% ^ b\\vor.cmd"}) {
        SCOPED_TRACE(script);
        const std::string line = support::windows_batch_command_line(interpreter, script, args);
        const std::string prefix = "\"" + std::string(interpreter) + "\" /e:ON /v:OFF /d /c ";
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        // What /c runs: its argument without the first and the last quote.
        const std::string expanded = cmd_expand(line.substr(prefix.size()));
        // The cut below takes one character off each end, which is right only if both are quotes.
        ASSERT_TRUE(expanded.starts_with('"') && expanded.ends_with('"')) << expanded;
        const std::string command = expanded.substr(1, expanded.size() - 2);
        EXPECT_EQ(unquoted_operators(command), "") << command;
        // The script must come out of the expansion as written, %OS% in its folder included. The 3
        // skipped below are its two quotes and the space after it.
        ASSERT_TRUE(command.starts_with("\"" + std::string(script) + "\" ")) << command;
        // The batch file hands a program its arguments as they are, with %*.
        const std::string forwarded = command.substr(script.size() + 3);
        // The reader takes the first word for the program, so one is put before the forwarded text
        // and expected first.
        std::vector<std::string> expected = {"C:\\bin\\vor.exe"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(support::read_windows_command_line("\"C:\\bin\\vor.exe\" " + forwarded), expected) << forwarded;
    }
}

TEST(WindowsBatchCommandLine, ThisModelOfTheInterpreterExpandsWhatPlainQuotingLeaves) {
    // Without the escape, the quoted %OS% of a program's command line is
    // expanded, and a quote in an argument ends the quoting for the & after it.
    EXPECT_EQ(cmd_expand("\"x %OS% y\""), "\"x Windows_NT y\"");
    // The interpreter's quoting ends at the escaped quote after the backslash, so both & lie
    // outside it. This shows that the empty result expected above is not due to a model that finds
    // nothing.
    EXPECT_EQ(unquoted_operators(support::windows_command_line("C:\\vor.cmd", {"\"&echo INJECTED&\""})), "&&");
}

TEST(WindowsBatchCommandLine, RefusesOnlyWhatTheInterpreterCannotCarryNamingIt) {
    struct Case {
        std::string script;
        std::vector<std::string> args;
        std::string message;
    };
    // Arguments are counted from 1 without the script, so "line\nbreak" after "new-alarm" is
    // argument 2. The message shows the break escaped, which keeps it on one line.
    const std::vector<Case> cases = {
        {"C:\\vor.cmd",
         {"new-alarm", "line\nbreak"},
         "start batch file C:\\vor.cmd: argument 2 \"line\\nbreak\" holds a line break, which the command "
         "interpreter cannot pass to a batch file"},
        {"C:\\vor.cmd", {"cr\r"}, "argument 1 \"cr\\r\" holds a line break"},
        {"C:\\a\"b\\vor.cmd", {}, "start batch file C:\\a\"b\\vor.cmd: its path holds a double quote"},
        {"C:\\vor.cmd\\", {}, "its path ends in a backslash"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(
            throws_system_error_naming([&] { support::windows_batch_command_line(interpreter, c.script, c.args); },
                                       c.message, std::make_error_code(std::errc::invalid_argument)))
            << c.message;
    }
}

TEST(WindowsCommandLineLength, IsRefusedPastWhatWindowsTakesNamingTheLength) {
    // The length given leaves out the closing NUL: 32766 units and the NUL make 32767, the most
    // allowed, and one more unit makes the 32768 named in the message.
    EXPECT_NO_THROW(support::check_windows_command_line_length("C:\\vor.exe", 32766));
    try {
        support::check_windows_command_line_length("C:\\vor.exe", 32767);
        FAIL() << "a command line of 32,768 units with its NUL passed";
    } catch (const std::system_error& error) {
        // The message is compared only up to its last colon, since the system's own wording of the
        // error follows and differs between platforms.
        EXPECT_EQ(error.code(), std::errc::argument_list_too_long);
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("start C:\\vor.exe: the command line is 32768 UTF-16 units long with its closing "
                                     "NUL; Windows takes at most 32767: "))
            << error.what();
    }
}

}  // namespace
