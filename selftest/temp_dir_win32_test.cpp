// What only Windows has: command lines, case-blind environment names, batch
// files, reparse points and crash codes. Under Wine, checked against Wine.

#include "selftest/common/probe_command.hpp"
#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "support/command.hpp"
#include "support/files.hpp"
#include "support/directories.hpp"
#include "support/errors.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"
#include "support/windows_args.hpp"
#include "support/windows_case.hpp"

#include "selftest/common/hard_arguments.hpp"
#include "selftest/children/child_platform.hpp"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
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

// Sets or, with no value, removes a variable of this process for one scope.
class ScopedVariable {
public:
    ScopedVariable(std::wstring name, const wchar_t* value) : name_(std::move(name)) {
        const DWORD needed = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
        if (needed > 0) {
            std::wstring old(needed, L'\0');
            old.resize(::GetEnvironmentVariableW(name_.c_str(), old.data(), needed));
            old_ = std::move(old);
        }
        ::SetEnvironmentVariableW(name_.c_str(), value);
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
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

TEST(WindowsUpcase, AgreesWithTheSystemOnEveryCodeUnit) {
    using Upcase = WCHAR(WINAPI*)(WCHAR);
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlUpcaseUnicodeChar");
    ASSERT_NE(found, nullptr);
    const auto system_upcase = reinterpret_cast<Upcase>(reinterpret_cast<void (*)()>(found));
    std::vector<std::string> differences;
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const auto ours = support::windows_upcase(static_cast<char16_t>(unit));
        const auto theirs = system_upcase(static_cast<WCHAR>(unit));
        if (ours != theirs) {
            char line[64];
            std::snprintf(line, sizeof line, "U+%04X: ours U+%04X, system U+%04X", unit, static_cast<unsigned>(ours),
                          static_cast<unsigned>(theirs));
            differences.emplace_back(line);
        }
    }
    EXPECT_EQ(differences, std::vector<std::string>{});
}

TEST(TempDir, LivesInTheWindowsTempDirectoryWithANativeAbsolutePath) {
    const fs::path system = support::directories::system_temp_directory();
    const std::wstring& text = system.native();
    EXPECT_TRUE(system.is_absolute()) << support::path_to_utf8(system);
    EXPECT_EQ(text.find(L'/'), std::wstring::npos) << support::path_to_utf8(system);
    EXPECT_NE(text.back(), L'\\') << support::path_to_utf8(system);
    EXPECT_TRUE(fs::is_directory(system));

    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        EXPECT_EQ(kept.parent_path(), system);
        EXPECT_EQ(kept.native().find(L'/'), std::wstring::npos);
        EXPECT_TRUE(std::regex_match(kept.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")));
        EXPECT_TRUE(fs::is_directory(kept));
        fs::create_directories(kept / "a b" / "c");
        support::write_file(kept / "a b" / "c" / "read only", "x");
        ::SetFileAttributesW((kept / "a b" / "c" / "read only").c_str(), FILE_ATTRIBUTE_READONLY);
        ::SetFileAttributesW((kept / "a b").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << support::path_to_utf8(kept);
}

TEST(TempDir, TheSystemTempDirectoryIsNormalizedFromTmp) {
    // GetTempPath2W answers SYSTEM processes from elsewhere; for anyone else
    // both ask TMP first.
    const support::TempDir parent = support::TempDir::create();
    const std::wstring base = parent.path().native();
    fs::create_directory(parent.path() / "sub dir");
    std::wstring forward = base + L"/sub dir/";
    std::replace(forward.begin(), forward.end(), L'\\', L'/');
    for (const std::wstring& tmp : {base + L"\\sub dir\\", forward, base + L"\\sub dir\\.\\"}) {
        const ScopedVariable variable(L"TMP", tmp.c_str());
        EXPECT_EQ(support::directories::system_temp_directory().native(), base + L"\\sub dir")
            << support::win32::to_utf8(tmp);
    }
}

TEST(TempDir, AnExtendedLengthTempDirectoryIsUsedAsItIs) {
    const support::TempDir parent = support::TempDir::create();
    fs::create_directory(parent.path() / "sub dir");
    const std::wstring extended = L"\\\\?\\" + parent.path().native() + L"\\sub dir";
    const ScopedVariable variable(L"TMP", (extended + L"\\").c_str());
    ASSERT_EQ(support::directories::system_temp_directory().native(), extended);
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        EXPECT_EQ(kept.parent_path().native(), extended);
        // What a test makes in its home, made through the extended path.
        fs::create_directories(kept / ".claude");
        support::write_file(kept / ".claude" / "settings.json", "{}");
        EXPECT_TRUE(fs::is_regular_file(parent.path() / "sub dir" / kept.filename() / ".claude" / "settings.json"));
        ::SetFileAttributesW((kept / ".claude" / "settings.json").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_TRUE(fs::is_empty(parent.path() / "sub dir"));
}

TEST(ExtendedPath, ReadsAPathAsTheSystemReadsItPlain) {
    const auto prefixed = [](const std::wstring& full) {
        return full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
    };
    for (const std::wstring path :
         {LR"(C:\x\.\y\..\z)", L"c:/x//y/", LR"(C:\x.\y. .)", LR"(C:\x \y\..)", LR"(C:\x..\y)", LR"(C:\x\ .)",
          LR"(\\srv\share\..\x)", L"//srv/share/dir/f", LR"(x\..\y. )", LR"(\x\y)"}) {
        std::wstring full(1024, L'\0');
        full.resize(::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
        ASSERT_FALSE(full.empty()) << support::win32::to_utf8(path);
        EXPECT_EQ(support::win32::extended_path(path), prefixed(full)) << support::win32::to_utf8(path);
    }
    // Devices keep their names, and what is extended already stays so.
    for (const std::wstring path : {L"NUL", L"con", LR"(C:\dir\nul.txt)", LR"(\\?\C:\x\..)", LR"(\\.\pipe\x)"}) {
        EXPECT_EQ(support::win32::extended_path(path), path) << support::win32::to_utf8(path);
    }
}

// `depth` folders of 40 characters each below `root`, made through the
// suite's own calls with plain paths: a path longer than MAX_PATH.
fs::path make_deep_tree(const fs::path& root, int depth) {
    fs::path deep = root;
    for (int i = 0; i < depth; ++i) {
        deep /= std::string(40, static_cast<char>('a' + i));
        support::directories::create_directory(deep);
    }
    return deep;
}

bool exists_extended(const fs::path& path) {
    return ::GetFileAttributesW(support::win32::extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(TempDir, RemovesATreeDeeperThanMaxPathWithNamesPlainPathsCannotReach) {
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        const fs::path deep = make_deep_tree(temp.path(), 8);
        ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));
        support::write_file(deep / "settings.json", "{}");
        EXPECT_EQ(read_file(support::file_system_path(deep / "settings.json")), "{}");
        ::SetFileAttributesW(support::win32::extended_path(deep / "settings.json").c_str(), FILE_ATTRIBUTE_READONLY);
        // What a child can make behind the prefix: names Windows would trim,
        // or read as a device, in a plain path.
        for (const wchar_t* name : {L"trailing dot.", L"trailing space ", L"nul", L"CON.txt"}) {
            const std::wstring file = support::win32::extended_path(deep) + L"\\" + name;
            const support::win32::UniqueHandle made(
                ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(made) << support::win32::to_utf8(name) << ": "
                              << support::win32::error_message(::GetLastError());
        }
        EXPECT_TRUE(exists_extended(deep / "settings.json"));
    }
    EXPECT_FALSE(exists_extended(kept)) << support::path_to_utf8(kept);
}

TEST(TempDir, ARemovalThatFailsNamesTheDeepEntryThatStays) {
    const support::TempDir parent = support::TempDir::create();
    const fs::path sandbox = parent.path() / "sandbox";
    support::directories::create_directory(sandbox);
    const fs::path deep = make_deep_tree(sandbox, 8);
    support::write_file(deep / "held", "x");
    support::write_file(deep / "free", "x");
    std::string entry;
    for (const fs::path& name : deep.lexically_relative(sandbox)) entry += support::path_to_utf8(name) + "\\";
    entry += "held";
    {
        // Open without FILE_SHARE_DELETE: no one may delete it meanwhile.
        const support::win32::UniqueHandle held(::CreateFileW(support::win32::extended_path(deep / "held").c_str(),
                                                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        EXPECT_TRUE(throws_system_error_naming([&] { support::directories::remove_tree(sandbox); },
                                               "remove " + support::path_to_utf8(sandbox) + ": " + entry + " stays",
                                               std::error_code(ERROR_SHARING_VIOLATION, std::system_category())));
        EXPECT_TRUE(exists_extended(deep / "held"));
        EXPECT_FALSE(exists_extended(deep / "free"));
    }
    support::directories::remove_tree(sandbox);
    EXPECT_FALSE(exists_extended(sandbox));
}

TEST(ErrorText, GivesAWindowsCodeTheSystemsOwnTextInUtf8) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DIR_NOT_EMPTY}) {
        const std::error_code error(static_cast<int>(code), std::system_category());
        const std::string text = support::error_text(error);
        EXPECT_EQ(text, support::win32::error_message(code)) << code;
        EXPECT_NE(text, "error " + std::to_string(code));
        EXPECT_EQ(support::decode_lossy(text).view(), text) << "not UTF-8";
        EXPECT_TRUE(throws_system_error_naming([&] { support::throw_system_error(error, "open x"); }, "open x: " + text,
                                               error));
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

TEST(Command, RefusesBatchFilesAndStartsNothing) {
    const support::TempDir temp = support::TempDir::create();
    const fs::path marker = temp.path() / "ran.txt";
    // Run, either script would leave the marker beside itself.
    const std::string script = "@echo ran> \"%~dp0ran.txt\"\r\n";
    support::write_file(temp.path() / "x.bat", script);
    support::write_file(temp.path() / "y.CMD", script);
    for (const fs::path& program : {temp.path() / "x.bat", temp.path() / "X.BAT", temp.path() / "x.bat. .",
                                    temp.path() / "x.bat...", temp.path() / "y.cmd"}) {
        const std::string text = support::path_to_utf8(program);
        EXPECT_TRUE(throws_system_error_naming([&] { support::Command(program).arg("a & echo b").run(); },
                                               "refusing to start batch file " + text));
        EXPECT_FALSE(fs::exists(marker)) << text;
    }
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

// A directory link at `link` to `target`, or why none could be made.
using MakeLink = std::function<std::optional<std::string>(const fs::path& link, const fs::path& target)>;

bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<std::string> made_as_reparse_point(const fs::path& link) {
    if (is_reparse_point(link)) return std::nullopt;
    return "the call succeeded, but no reparse point appeared at " + support::path_to_utf8(link);
}

// The layout of a mount-point reparse buffer, which only the driver kit's
// headers declare.
struct MountPointBuffer {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
};

std::optional<std::string> make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return "CreateDirectoryW: " + support::win32::error_message(::GetLastError());
    const support::win32::UniqueHandle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                            nullptr));
    if (!handle) return "CreateFileW: " + support::win32::error_message(::GetLastError());
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring& print = target.native();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(MountPointBuffer) + names);
    MountPointBuffer header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    header.data_length = static_cast<WORD>(8 + names);
    header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header.print_offset = static_cast<WORD>(header.substitute_length + sizeof(wchar_t));
    header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + header.print_offset, print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr)) {
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(link.c_str());
        return "FSCTL_SET_REPARSE_POINT: " + support::win32::error_message(error);
    }
    return made_as_reparse_point(link);
}

std::optional<std::string> make_directory_symlink(const fs::path& link, const fs::path& target) {
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return "CreateSymbolicLinkW: " + support::win32::error_message(::GetLastError());
    }
    return made_as_reparse_point(link);
}

// A canary outside the sandbox, reached from inside it through a link, must
// outlive the sandbox's removal, and so must everything beside it. Returns
// why no link could be made, having checked nothing, or the sandbox's path.
std::variant<std::string, fs::path> expect_removal_stops_at(const MakeLink& make_link,
                                                            const std::set<std::string>& left_behind) {
    const support::TempDir outside = support::TempDir::create();
    fs::create_directories(outside.path() / "canary" / "nest");
    support::write_file(outside.path() / "canary" / "nest" / "egg", "alive");
    ::SetFileAttributesW((outside.path() / "canary" / "nest" / "egg").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::set<std::string> canary = tree(outside.path(), is_reparse_point);

    std::optional<support::TempDir> sandbox = support::TempDir::create();
    const fs::path kept = sandbox->path();
    fs::create_directories(kept / "deep" / "er");
    support::write_file(kept / "deep" / "er" / "file", "x");
    if (const auto failure = make_link(kept / "deep" / "link", outside.path() / "canary")) return *failure;
    EXPECT_TRUE(fs::exists(kept / "deep" / "link" / "nest" / "egg")) << "the link does not reach the canary";
    sandbox.reset();

    EXPECT_EQ(tree(outside.path(), is_reparse_point), canary);
    EXPECT_EQ(::GetFileAttributesW((outside.path() / "canary" / "nest" / "egg").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (left_behind.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << support::path_to_utf8(kept);
    } else {
        EXPECT_EQ(tree(kept, is_reparse_point), left_behind);
    }
    return kept;
}

TEST(TempDir, RemovalNeverFollowsAJunction) {
    const auto result = expect_removal_stops_at(make_junction, {});
    if (const auto* why = std::get_if<std::string>(&result)) GTEST_SKIP() << "no junction could be made: " << *why;
}

TEST(TempDir, RemovalNeverFollowsADirectorySymbolicLink) {
    const auto result = expect_removal_stops_at(make_directory_symlink, {});
    if (const auto* why = std::get_if<std::string>(&result)) {
        GTEST_SKIP() << "no directory symbolic link could be made: " << *why;
    }
}

// The Windows path of host path `unix_path` under Wine, or nothing elsewhere.
std::optional<fs::path> from_host(const std::string& unix_path) {
    if (!under_wine()) return std::nullopt;
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (found == nullptr) return std::nullopt;
    WCHAR* name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(found))(unix_path.c_str());
    if (name == nullptr) return std::nullopt;
    fs::path path(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return path;
}

TEST(TempDir, RemovalStopsAtHostSymbolicLinksUnderWine) {
    // Wine shows a host link to a directory as a directory reparse point, but
    // can neither make one nor wait for a host program that would, so the
    // build makes the tree on the host (make_host_links.cmake). Nor can it
    // remove such a link (RemoveDirectoryW reports the target not empty), so
    // the link stays, and only it. A host link to a file is no use here: Wine
    // shows it as a plain file, and deleting it deletes its target.
    const auto dir = support::get_env("HOST_LINKS_DIR");
    const auto root = dir ? from_host(*dir) : std::nullopt;
    if (!root) GTEST_SKIP() << "needs Wine and the tree of host links the build makes, named by HOST_LINKS_DIR";
    const fs::path sandbox = *root / "sandbox";
    ASSERT_TRUE(is_reparse_point(sandbox / "deep" / "link"));
    ASSERT_TRUE(fs::exists(sandbox / "deep" / "link" / "nest" / "egg"));
    const std::set<std::string> canary = tree(*root / "outside", is_reparse_point);
    ASSERT_EQ(canary, (std::set<std::string>{"canary/", "canary/nest/", "canary/nest/egg"}));

    EXPECT_TRUE(throws_system_error_naming([&] { support::directories::remove_tree(sandbox); }, ": deep\\link stays"));
    EXPECT_EQ(tree(*root / "outside", is_reparse_point), canary);
    EXPECT_EQ(tree(sandbox, is_reparse_point), (std::set<std::string>{"deep/", "deep/link"}));
}

}  // namespace
