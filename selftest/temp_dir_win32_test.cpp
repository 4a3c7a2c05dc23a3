// TempDir on Windows: the folder TMP names, trees deeper than MAX_PATH, a
// file held open for a moment or for good, and the hard links and reparse
// points its removal must never change or follow.
// Under Wine, checked against Wine.

#include "selftest/common/system_error_check.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_process_win32.hpp"
#include "support/directories.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <gtest/gtest.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks the form of the system's temp path first, then that a TempDir made there keeps that form
// and can remove read-only entries.
TEST(TempDir, LivesInTheWindowsTempDirectoryWithANativeAbsolutePath) {
    const fs::path system = support::directories::system_temp_directory();
    const std::wstring& text = system.native();
    EXPECT_TRUE(system.is_absolute()) << support::path_to_utf8(system);
    EXPECT_EQ(text.find(L'/'), std::wstring::npos) << support::path_to_utf8(system);
    // A trailing backslash would make parent_path() of the folder below differ from this path, as
    // parent_path() drops the separator.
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
    // Reached after the inner scope has ended; the read-only file and the read-only folder "a b"
    // must both be gone by now.
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << support::path_to_utf8(kept);
}

TEST(TempDir, TheSystemTempDirectoryIsNormalizedFromTmp) {
    // GetTempPath2W answers SYSTEM processes from elsewhere; for anyone else
    // both ask TMP first.
    const support::TempDir parent = support::TempDir::create();
    // Taken as a string, because the spellings below depend on separators and dots that have to
    // reach TMP exactly as written.
    const std::wstring base = parent.path().native();
    fs::create_directory(parent.path() / "sub dir");
    // Turns a base such as C:\T into C:/T/sub dir/, with forward slashes throughout and one at the
    // end.
    std::wstring forward = base + L"/sub dir/";
    std::replace(forward.begin(), forward.end(), L'\\', L'/');
    // Three spellings of one folder: a trailing backslash, forward slashes, and a "." component.
    // Each must come back as the same plain path without a trailing separator.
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
        // The plain path must reach the same file, which shows that the prefix changed the
        // spelling and not the place.
        EXPECT_TRUE(fs::is_regular_file(parent.path() / "sub dir" / kept.filename() / ".claude" / "settings.json"));
        ::SetFileAttributesW((kept / ".claude" / "settings.json").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    // The TempDir is gone here, read-only file included, and its removal went through the prefixed
    // path.
    EXPECT_TRUE(fs::is_empty(parent.path() / "sub dir"));
}

// `depth` folders of 40 characters each below `root`, made through the
// suite's own calls with plain paths: a path longer than MAX_PATH.
fs::path make_deep_tree(const fs::path& root, int depth) {
    // Each level adds a separator and 40 characters, so a depth of 8 adds 328 to the root, past
    // the 260 of MAX_PATH. The levels are named "aaa…", "bbb…" and so on, which keeps to letters
    // up to a depth of 26.
    fs::path deep = root;
    for (int i = 0; i < depth; ++i) {
        deep /= std::string(40, static_cast<char>('a' + i));
        // Made one level at a time, so the parent of each folder already exists.
        support::directories::create_directory(deep);
    }
    return deep;
}

// Looks through the extended path, so length and odd names do not hide an entry. A failed query of
// whatever kind reads as absent.
bool exists_extended(const fs::path& path) {
    return ::GetFileAttributesW(support::win32::extended_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(TempDir, ATmpDeeperThanMaxPathIsUsedAsItIs) {
    // The system reads TMP into MAX_PATH characters and refuses this one.
    const support::TempDir parent = support::TempDir::create();
    const fs::path deep = make_deep_tree(parent.path(), 8);
    ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));
    const ScopedVariable variable(L"TMP", (deep.native() + L"\\").c_str());
    ASSERT_EQ(support::directories::system_temp_directory().native(), deep.native());
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        EXPECT_EQ(kept.parent_path(), deep);
        support::write_file(kept / "msg.txt", "x");
        EXPECT_TRUE(exists_extended(kept / "msg.txt"));
    }
    EXPECT_FALSE(exists_extended(kept));
}

TEST(TempDir, ATmpWithAnUnpairedSurrogateIsRefusedNamingTmpAndThePath) {
    const support::TempDir parent = support::TempDir::create();
    // The system does not look at the folder; Wine could not make it.
    const std::wstring odd = parent.path().native() + L"\\odd\xD800name";
    const ScopedVariable variable(L"TMP", odd.c_str());
    EXPECT_TRUE(
        throws_system_error_naming([] { support::TempDir::create(); },
                                   "the temporary directory that TMP names, " + support::path_to_utf8(parent.path()) +
                                       "\\odd\xEF\xBF\xBDname, holds an unpaired surrogate (U+D800) at character " +
                                       std::to_string(parent.path().native().size() + 5) +
                                       ", which no UTF-8 path can carry: set TMP to another folder",
                                   std::make_error_code(std::errc::illegal_byte_sequence)));
}

TEST(TempDir, RemovesATreeDeeperThanMaxPathWithNamesPlainPathsCannotReach) {
    fs::path kept;
    {
        const support::TempDir temp = support::TempDir::create();
        kept = temp.path();
        const fs::path deep = make_deep_tree(temp.path(), 8);
        // Without this the test could pass on a tree that plain paths still reach.
        ASSERT_GT(deep.native().size(), static_cast<std::size_t>(MAX_PATH));
        support::write_file(deep / "settings.json", "{}");
        EXPECT_EQ(read_file(support::file_system_path(deep / "settings.json")), "{}");
        ::SetFileAttributesW(support::win32::extended_path(deep / "settings.json").c_str(), FILE_ATTRIBUTE_READONLY);
        // What a child can make behind the prefix: names Windows would trim,
        // or read as a device, in a plain path.
        for (const wchar_t* name : {L"trailing dot.", L"trailing space ", L"nul", L"CON.txt"}) {
            // The name is appended after the prefix is in place, so it never passes through a
            // plain path that would trim or reinterpret it.
            const std::wstring file = support::win32::extended_path(deep) + L"\\" + name;
            // CREATE_NEW fails if the name is already there, so two names that collapsed into one
            // would show up. The handle's scope is one pass of the loop, so none is held when the
            // removal starts.
            const support::win32::UniqueHandle made(
                ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(made) << support::win32::to_utf8(name) << ": "
                              << support::win32::error_message(::GetLastError());
        }
        // Shows that the extended lookup does find entries here, so that the negative answer after
        // the removal means something.
        EXPECT_TRUE(exists_extended(deep / "settings.json"));
    }
    EXPECT_FALSE(exists_extended(kept)) << support::path_to_utf8(kept);
}

// One of two files in the deepest folder is held open. The removal has to report that file by its
// path within the sandbox, and still delete the other one.
TEST(TempDir, ARemovalThatFailsNamesTheDeepEntryThatStays) {
    const support::TempDir parent = support::TempDir::create();
    const fs::path sandbox = parent.path() / "sandbox";
    support::directories::create_directory(sandbox);
    const fs::path deep = make_deep_tree(sandbox, 8);
    support::write_file(deep / "held", "x");
    support::write_file(deep / "free", "x");
    std::string entry;
    // Iterating a path yields its components, so eight folders give eight names, each followed by
    // a backslash, and the file name completes the entry.
    for (const fs::path& name : deep.lexically_relative(sandbox)) entry += support::path_to_utf8(name) + "\\";
    entry += "held";
    {
        // Open without FILE_SHARE_DELETE: no one may delete it meanwhile.
        const support::win32::UniqueHandle held(::CreateFileW(support::win32::extended_path(deep / "held").c_str(),
                                                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        // The message has to read "remove", the sandbox, a colon, the entry and "stays", and the
        // error code must be the sharing violation that the open handle causes.
        EXPECT_TRUE(throws_system_error_naming([&] { support::directories::remove_tree(sandbox); },
                                               "remove " + support::path_to_utf8(sandbox) + ": " + entry + " stays",
                                               std::error_code(ERROR_SHARING_VIOLATION, std::system_category())));
        EXPECT_TRUE(exists_extended(deep / "held"));
        // One entry that cannot go must not keep its neighbour from being deleted.
        EXPECT_FALSE(exists_extended(deep / "free"));
    }
    // With the handle out of scope the same call must succeed, which also shows that a partly
    // removed tree can be removed again.
    support::directories::remove_tree(sandbox);
    EXPECT_FALSE(exists_extended(sandbox));
}

// A file of the tree held as a scanner or indexer holds a fresh file, with
// each share mode such a program uses, and let go while the removal still
// waits: the removal outlasts the hold, and nothing of the tree stays.
TEST(TempDir, ARemovalWaitsOutAFileHeldForAMomentWithAnyShareMode) {
    struct Case {
        const char* label;
        DWORD share;
    };
    const std::vector<Case> cases = {
        {"no sharing", 0},
        {"read", FILE_SHARE_READ},
        {"read and write", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {"read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    // Well within removal_patience, so that only a removal that gives up
    // before the patience is over can fail.
    constexpr auto hold = std::chrono::milliseconds(300);
    static_assert(hold * 5 < support::directories::removal_patience);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir parent = support::TempDir::create();
        const fs::path sandbox = parent.path() / "sandbox";
        support::directories::create_directory(sandbox);
        support::directories::create_directory(sandbox / ".claude");
        support::write_file(sandbox / ".claude" / "settings.json", "{}");
        support::write_file(sandbox / "msg.txt", "x");
        support::win32::UniqueHandle held(::CreateFileW((sandbox / ".claude" / "settings.json").c_str(), GENERIC_READ,
                                                        c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                        nullptr));
        ASSERT_TRUE(held) << support::win32::error_message(::GetLastError());
        std::thread scanner([&held, hold] {
            std::this_thread::sleep_for(hold);
            held.reset();
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(support::directories::remove_tree(sandbox));
        scanner.join();
        EXPECT_GE(std::chrono::steady_clock::now() - started, hold);
        EXPECT_FALSE(exists_extended(sandbox));
    }
}

// A hard link in the tree to a read-only file outside it, as a clone of a
// local repository or a package store makes: the attribute belongs to the
// file, which the removal must leave as it found it, content and all.
TEST(TempDir, RemovingAHardLinkLeavesTheReadOnlyFileOutsideAsItWas) {
    const support::TempDir outside = support::TempDir::create();
    const fs::path original = outside.path() / "object";
    support::write_file(original, "kept");
    ASSERT_TRUE(::SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_READONLY));
    const support::TempDir parent = support::TempDir::create();
    const fs::path sandbox = parent.path() / "sandbox";
    support::directories::create_directory(sandbox);
    ASSERT_TRUE(::CreateHardLinkW((sandbox / "link").c_str(), original.c_str(), nullptr))
        << support::win32::error_message(::GetLastError());
    support::write_file(sandbox / "own", "mine");
    ASSERT_TRUE(::SetFileAttributesW((sandbox / "own").c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD before = ::GetFileAttributesW(original.c_str());
    ASSERT_NE(before & FILE_ATTRIBUTE_READONLY, 0u);

    support::directories::remove_tree(sandbox);

    EXPECT_FALSE(exists_extended(sandbox));
    EXPECT_EQ(::GetFileAttributesW(original.c_str()), before);
    EXPECT_EQ(read_file(original), "kept");
    ::SetFileAttributesW(original.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A directory link at `link` to `target`, or why none could be made.
using MakeLink = std::function<std::optional<std::string>(const fs::path& link, const fs::path& target)>;

// GetFileAttributesW describes a link itself and not its target. The first comparison is needed
// because INVALID_FILE_ATTRIBUTES has all bits set, so a missing path would otherwise pass the
// mask.
bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Nothing returned means success and a string gives the reason for failure, as in the two
// functions that end with this check.
std::optional<std::string> made_as_reparse_point(const fs::path& link) {
    if (is_reparse_point(link)) return std::nullopt;
    return "the call succeeded, but no reparse point appeared at " + support::path_to_utf8(link);
}

// The layout of a mount-point reparse buffer, which only the driver kit's
// headers declare.
struct MountPointBuffer {
    // The fields take 4 + 6 * 2 = 16 bytes without padding, and the two names follow directly. The
    // name offsets and lengths are in bytes, with offsets counted from the end of this header.
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
};

// A junction starts as an empty directory, which then gets the reparse data attached. The target
// has to be absolute, since it is stored as text behind a prefix.
std::optional<std::string> make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return "CreateDirectoryW: " + support::win32::error_message(::GetLastError());
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS; the other flag opens the
    // reparse point itself rather than what it leads to.
    const support::win32::UniqueHandle handle(::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                            nullptr));
    if (!handle) return "CreateFileW: " + support::win32::error_message(::GetLastError());
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring& print = target.native();
    // For the target C:\t, 4 characters, the substitute has 8, so the names take (9 + 5) * 2 = 28
    // bytes with their terminators and the buffer 16 + 28 = 44.
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(MountPointBuffer) + names);
    MountPointBuffer header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    // Counts what follows the first 8 bytes of the header: four offset and length fields, 8 bytes,
    // plus the names. For C:\t that is 36.
    header.data_length = static_cast<WORD>(8 + names);
    header.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    // The lengths leave out the terminators, so the print name starts one wchar_t after the
    // substitute ends: 16 + 2 = 18 for C:\t.
    header.print_offset = static_cast<WORD>(header.substitute_length + sizeof(wchar_t));
    header.print_length = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + header.print_offset, print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    if (!::DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                           nullptr, 0, &returned, nullptr)) {
        // Read before the cleanup, because RemoveDirectoryW can replace the last error.
        const DWORD error = ::GetLastError();
        ::RemoveDirectoryW(link.c_str());
        return "FSCTL_SET_REPARSE_POINT: " + support::win32::error_message(error);
    }
    return made_as_reparse_point(link);
}

std::optional<std::string> make_directory_symlink(const fs::path& link, const fs::path& target) {
    // The unprivileged flag lets an account without the symbolic link privilege make one when
    // Windows is in developer mode; elsewhere the call may fail, and the caller gets the reason.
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
    // Declared before the sandbox, so that it is destroyed after it on every way out.
    const support::TempDir outside = support::TempDir::create();
    fs::create_directories(outside.path() / "canary" / "nest");
    support::write_file(outside.path() / "canary" / "nest" / "egg", "alive");
    ::SetFileAttributesW((outside.path() / "canary" / "nest" / "egg").c_str(), FILE_ATTRIBUTE_READONLY);
    // The listing before the removal, compared with a second one afterwards, so a lost or an added
    // entry both show.
    const std::set<std::string> canary = tree(outside.path(), is_reparse_point);

    // Held in an optional so that reset() can run the removal in the middle of the function, with
    // the checks after it.
    std::optional<support::TempDir> sandbox = support::TempDir::create();
    const fs::path kept = sandbox->path();
    fs::create_directories(kept / "deep" / "er");
    support::write_file(kept / "deep" / "er" / "file", "x");
    // On this early return the destructors still clear both folders.
    if (const auto failure = make_link(kept / "deep" / "link", outside.path() / "canary")) return *failure;
    // A link that led nowhere would let the canary survive without proving anything.
    EXPECT_TRUE(fs::exists(kept / "deep" / "link" / "nest" / "egg")) << "the link does not reach the canary";
    sandbox.reset();

    EXPECT_EQ(tree(outside.path(), is_reparse_point), canary);
    // The listing shows names only. A removal that cleared the read-only flag through the link
    // before trying to delete would be caught here.
    EXPECT_EQ(::GetFileAttributesW((outside.path() / "canary" / "nest" / "egg").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // An empty set asks for complete removal, the folder itself included; otherwise exactly the
    // listed entries must remain.
    if (left_behind.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << support::path_to_utf8(kept);
    } else {
        EXPECT_EQ(tree(kept, is_reparse_point), left_behind);
    }
    return kept;
}

TEST(TempDir, RemovalNeverFollowsAJunction) {
    const auto result = expect_removal_stops_at(make_junction, {});
    // A string in the result means that no link was made and nothing was checked, so the test is
    // skipped and does not count as passed.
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
    // Wine's kernel32 exports this function and Windows' own does not, so it is looked up at run
    // time instead of linked.
    const FARPROC found = ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name");
    if (found == nullptr) return std::nullopt;
    // The cast goes through void (*)(), which compilers accept as a neutral function type without
    // a warning about mismatched signatures.
    WCHAR* name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(found))(unix_path.c_str());
    if (name == nullptr) return std::nullopt;
    // Copies the text before the buffer that Wine allocated on the process heap is freed.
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
    // An unset variable, a system other than Wine and a path that Wine cannot translate all end as
    // an empty optional, and so in the skip below.
    const auto root = dir ? from_host(*dir) : std::nullopt;
    if (!root) GTEST_SKIP() << "needs Wine and the tree of host links the build makes, named by HOST_LINKS_DIR";
    const fs::path sandbox = *root / "sandbox";
    ASSERT_TRUE(is_reparse_point(sandbox / "deep" / "link"));
    ASSERT_TRUE(fs::exists(sandbox / "deep" / "link" / "nest" / "egg"));
    const std::set<std::string> canary = tree(*root / "outside", is_reparse_point);
    // Spelled out in full, because two empty listings would also compare equal after the removal.
    ASSERT_EQ(canary, (std::set<std::string>{"canary/", "canary/nest/", "canary/nest/egg"}));

    // remove_tree is called directly so that the test can see its exception, whose message must
    // name the link relative to the sandbox.
    EXPECT_TRUE(throws_system_error_naming([&] { support::directories::remove_tree(sandbox); }, ": deep\\link stays"));
    EXPECT_EQ(tree(*root / "outside", is_reparse_point), canary);
    // "deep/link" has no trailing slash because the listing shows a reparse point without entering
    // it. The folder "deep" stays only because the link is still in it.
    EXPECT_EQ(tree(sandbox, is_reparse_point), (std::set<std::string>{"deep/", "deep/link"}));
}

}  // namespace
