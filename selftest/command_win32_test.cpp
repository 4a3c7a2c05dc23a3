// Command where only Windows can put it: command lines, case-blind
// environment names, batch files and crash codes. Under Wine, checked
// against Wine.

#include "selftest/children/child_platform.hpp"
#include "selftest/common/hard_arguments.hpp"
#include "selftest/common/probe_command.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_process_win32.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"
#include "support/windows_args.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('=', 1));
}

// Names compared by the system itself, not by support's table.
int compare_names(const std::string& a, const std::string& b) {
    const std::wstring wa = support::win32::to_wide(a);
    const std::wstring wb = support::win32::to_wide(b);
    return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                  TRUE);
}

TEST(Command, HardArgumentsReachTheChildAsItsArgv) {
    support::Command command(PROBE_PATH);
    command.arg("args");
    for (const std::string& arg : hard_arguments) command.arg(arg);
    const support::Output output = command.run();
    ASSERT_TRUE(output.status.success()) << support::describe(output.status) << output.err;
    EXPECT_EQ(split_at_nul(output.out), hard_arguments);
}

TEST(Command, ChildrenStartedAtOnceInheritNoPipeButTheirOwn) {
    // An inheritable pipe of this process, as a parent may hand one down and
    // as another thread's child's ends are for a moment: no child may get it.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
    const support::win32::UniqueHandle read_end(read);
    const support::win32::UniqueHandle write_end(write);
    for (const HANDLE end : {read, write}) ASSERT_LT(reinterpret_cast<std::uintptr_t>(end), child::stray_pipe_limit);
    std::vector<std::string> listings(4 * 8, "never ran");
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 8; ++i) listings[t * 8 + i] = probe({"pipes"}).stdin_bytes("x").run().out;
            });
        }
    }
    for (const std::string& listing : listings) EXPECT_EQ(listing, "");
}

TEST(Command, AnOverrideReplacesTheInheritedNameWhateverItsCase) {
    const ScopedVariable no_home(L"HOME", nullptr);
    const ScopedVariable home(L"Home", L"x");
    const ScopedVariable umlaut(L"\u00e4rger", L"1");
    const std::string sandbox = "C:\\sand box\\\xC3\xA9t\xC3\xA9";
    const support::Output output =
        probe({"environ"}).env("HOME", sandbox).env("\xC3\x84RGER", "2").env("RIX_HOME", sandbox + "\\rix").run();
    ASSERT_TRUE(output.status.success()) << support::describe(output.status) << output.err;
    const std::vector<std::string> entries = split_at_nul(output.out);

    for (const auto& [name, expected] : {std::pair<std::string, std::string>{"HOME", "HOME=" + sandbox},
                                         {"\xC3\x84RGER", "\xC3\x84RGER=2"},
                                         {"RIX_HOME", "RIX_HOME=" + sandbox + "\\rix"}}) {
        std::vector<std::string> seen;
        for (const std::string& entry : entries) {
            if (compare_names(name_of(entry), name) == CSTR_EQUAL) seen.push_back(entry);
        }
        EXPECT_EQ(seen, std::vector<std::string>{expected});
    }
    // The child got the block sorted as Windows keeps one, by the system's
    // own comparison. Wine's loader sets its own entries anew in every
    // process, at the end.
    std::vector<std::string> names;
    for (const std::string& entry : entries) {
        const std::string name = name_of(entry);
        const bool set_by_wine =
            under_wine() && (name.rfind("WINE", 0) == 0 || name == "SystemDrive" || name == "SystemRoot");
        if (!set_by_wine) names.push_back(name);
    }
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_NE(compare_names(names[i - 1], names[i]), CSTR_GREATER_THAN) << names[i - 1] << " before " << names[i];
    }
    EXPECT_EQ(probe({"env", "home", "\xC3\xA4rger"}).env("HOME", sandbox).env("\xC3\x84RGER", "2").run().out,
              "home=" + sandbox + "\n\xC3\xA4rger=2\n");
}

// The entries of `bytes` as probe environ-raw writes them on Windows.
std::vector<std::wstring> wide_entries(std::string_view bytes) {
    std::vector<std::wstring> entries;
    std::wstring entry;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit =
            static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit != L'\0') {
            entry += unit;
            continue;
        }
        entries.push_back(std::move(entry));
        entry.clear();
    }
    return entries;
}

TEST(Command, UnpairedSurrogatesInTheEnvironmentReachTheChildUnchanged) {
    // Legal to Windows and seen in the wild, with no form in UTF-8: a lone
    // high surrogate in a name, a lone low one and a reversed pair in a value.
    const std::wstring name = std::wstring(L"LONE") + wchar_t(0xD800) + L"NAME";
    const std::wstring value = std::wstring(L"x") + wchar_t(0xDC00) + L"y" + wchar_t(0xDC00) + wchar_t(0xD800);
    const ScopedVariable in_name(name, L"1");
    const ScopedVariable in_value(L"LONE_VALUE", value.c_str());
    // The overrides must merge with them: one that matches no name, one that
    // matches another case of an inherited one.
    const ScopedVariable lower(L"lone_override", L"old");
    const support::Output output = probe({"environ-raw"}).env("HOME", "h").env("LONE_OVERRIDE", "new").run();
    ASSERT_TRUE(output.status.success()) << support::describe(output.status) << output.err;
    const std::vector<std::wstring> entries = wide_entries(output.out);
    std::string shown;
    for (const std::wstring& entry : entries) shown += support::win32::to_utf8(entry) + "\n";
    for (const std::wstring& expected :
         {name + L"=1", L"LONE_VALUE=" + value, std::wstring(L"HOME=h"), std::wstring(L"LONE_OVERRIDE=new")}) {
        EXPECT_EQ(std::count(entries.begin(), entries.end(), expected), 1)
            << support::win32::to_utf8(expected) << " in\n"
            << shown;
    }
    EXPECT_EQ(std::count(entries.begin(), entries.end(), L"lone_override=old"), 0) << shown;
}

TEST(Command, ACommandLineTooLongForWindowsIsRefusedNamingItsLength) {
    const std::string program = support::path_to_utf8(PROBE_PATH);
    // The longest line Windows takes, its closing NUL included, still reaches
    // the child whole; the program path is ASCII, so bytes are UTF-16 units.
    const std::size_t room =
        support::max_windows_command_line - 1 - support::windows_command_line(program, {"args", ""}).size() + 2;
    const std::string longest(room, 'x');
    ASSERT_EQ(support::windows_command_line(program, {"args", longest}).size() + 1, support::max_windows_command_line);
    const support::Output output = probe({"args", longest}).run();
    ASSERT_TRUE(output.status.success()) << support::describe(output.status) << output.err;
    EXPECT_EQ(split_at_nul(output.out), std::vector<std::string>{longest});

    try {
        probe({"args", longest + "\xC3\xA9"}).run();
        FAIL() << "a command line too long started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::argument_list_too_long);
        EXPECT_NE(std::string(error.what()).find("start " + program + ": the command line is 32768 UTF-16 units long"),
                  std::string::npos)
            << error.what();
    }
}

TEST(Command, AFileThatIsNoProgramIsNamedInTheSystemsMessage) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path text_file = temp.path() / "not a program.exe";
    support::write_file(text_file, "text, not a program\r\n");
    const std::string name = support::path_to_utf8(text_file);
    try {
        support::Command(text_file).run();
        FAIL() << "a text file started";
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        // "%1 is not a valid Win32 application", "Bad EXE format for %1".
        EXPECT_EQ(what.find('%'), std::string::npos) << what;
        EXPECT_NE(what.find(name, std::string("start " + name).size()), std::string::npos) << what;
        EXPECT_EQ(support::win32::error_message(static_cast<DWORD>(error.code().value())).find('%'), std::string::npos);
    }
}

TEST(Command, AFailedStartCarriesTheSystemsCodeAndMessage) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path missing = temp.path() / "no such vor.exe";
    const std::string message = support::win32::error_message(ERROR_FILE_NOT_FOUND);
    EXPECT_NE(message, "error 2");
    EXPECT_FALSE(message.empty() || message.back() == '.' || message.back() == '\n') << message;
    try {
        support::Command(missing).arg("new-alarm").run();
        FAIL() << "a missing program started";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
        EXPECT_EQ(std::string(error.what()), "start " + support::path_to_utf8(missing) + ": " + message);
    }
}

// Folders a batch file may sit in that the command interpreter would read
// as commands or escapes if they were not quoted for it. Wine's interpreter
// expands % unlike Windows' (it reads again what it has just expanded, and
// an unknown name as nothing), so a folder or argument with % is judged by
// windows_args_test's model of Windows' rule, and here only on Windows.
std::vector<std::string> hostile_folders() {
    std::vector<std::string> folders = {"John Smith", "p&echo,INJECTED&echo,", "a ^x^ !OS! (y)"};
    if (!under_wine()) folders.push_back("50% %OS% ^x^");
    return folders;
}

TEST(Command, ABatchFileGetsEveryArgumentWholeInAnyFolderAndRunsNothingElse) {
    const support::TempDir temp = support::TempDir::create();
    // The probe reads its line with CommandLineToArgvW, for which a doubled
    // quote closes the quoted part: arguments with a quote are judged by
    // the injection below and, as the C runtime reads them, by windows_args_test.
    std::vector<std::string> args;
    for (const std::string& arg : hard_arguments) {
        const bool percent = arg.find('%') != std::string::npos;
        if (arg.find_first_of("\n\"") == std::string::npos && !(percent && under_wine())) args.push_back(arg);
    }
    const fs::path injected = temp.path() / "injected";
    const std::string mark = "type nul> \"" + support::path_to_utf8(injected) + "\"";
    const std::vector<std::string> injections = {
        "p&" + mark + "&echo,", "\"&" + mark + "&\"", "\"\"&" + mark,
        "^\"&" + mark + "&\"^", "a|" + mark,          "\\\"&" + mark + "&\\\""};
    for (const std::string& folder : hostile_folders()) {
        for (const char* name : {"vor.cmd", "VOR.BAT"}) {
            const fs::path dir = temp.path() / support::path_from_utf8(folder);
            fs::create_directories(dir);
            fs::copy_file(PROBE_PATH, dir / "probe.exe", fs::copy_options::overwrite_existing);
            // As npm's shims do: the program beside the script, given %*.
            support::write_file(dir / name, "@\"%~dp0probe.exe\" args %*\r\n");
            const fs::path script = dir / name;
            SCOPED_TRACE(support::path_to_utf8(script));
            support::Command command(script);
            for (const std::string& arg : args) command.arg(arg);
            const support::Output output = command.run();
            ASSERT_TRUE(output.status.success()) << support::describe(output.status) << output.err;
            EXPECT_EQ(split_at_nul(output.out), args) << std::string(output.out);
            EXPECT_EQ(std::string(output.err), "");

            support::Command attack(script);
            for (const std::string& arg : injections) attack.arg(arg);
            const support::Output attacked = attack.run();
            EXPECT_TRUE(attacked.status.success()) << support::describe(attacked.status) << attacked.err;
            EXPECT_FALSE(fs::exists(injected)) << "an argument ran a command";
        }
    }
}

TEST(Command, ABatchFileArgumentWithALineBreakIsRefusedNamingItAndStartsNothing) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path script = temp.path() / "x.cmd";
    support::write_file(script, "@echo ran> \"%~dp0ran.txt\"\r\n");
    for (const std::string arg : {"a\nb", "a\r\necho INJECTED", "cr\r"}) {
        EXPECT_TRUE(throws_system_error_naming([&] { support::Command(script).arg("new-alarm").arg(arg).run(); },
                                               "start batch file " + support::path_to_utf8(script) + ": argument 2 ",
                                               std::make_error_code(std::errc::invalid_argument)));
    }
    EXPECT_FALSE(fs::exists(temp.path() / "ran.txt"));
}

TEST(Command, ACrashEndsWithItsStatusCodeAndNoDialog) {
    const support::Output output = probe({"crash"}).run();
    EXPECT_FALSE(output.status.success());
    EXPECT_EQ(output.status.code, 0xC0000005u);
    EXPECT_EQ(support::describe(output.status), "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)");
    // Children inherit this mode; without it a crash could wait for a click.
    EXPECT_EQ(::GetErrorMode() & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX),
              static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX));
}

TEST(Command, ANegativeExitCodeShowsAsWindowsShowsIt) {
    const support::Output output = probe({"exit", "-1"}).run();
    EXPECT_EQ(output.status.code, 0xFFFFFFFFu);
    EXPECT_EQ(support::describe(output.status), "exit code: -1 (0xFFFFFFFF)");
}

}  // namespace
