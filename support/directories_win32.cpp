// Win32 half of directories.hpp: where temporary directories go, and how they are made and removed, through
// extended-length paths.

#include "support/directories.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"
#include "support/windows_path.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace support {
namespace {

using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W gives SYSTEM processes a directory of their own; older
// systems, and Wine, lack it and are asked the older way.
TempPathFunction temp_path_function() {
    if (const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
        if (const FARPROC found = ::GetProcAddress(kernel, "GetTempPath2W")) {
            return reinterpret_cast<TempPathFunction>(reinterpret_cast<void (*)()>(found));
        }
    }
    return &::GetTempPathW;
}

// The variable the system takes the temporary directory from, TMP, then
// TEMP, then USERPROFILE, and its value; none when all are unset.
std::pair<const char*, std::wstring> temp_variable() {
    for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        const DWORD needed = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        if (needed == 0) continue;
        std::wstring value(needed, L'\0');
        value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), needed));
        if (!value.empty()) return {name, value};
    }
    return {nullptr, {}};
}

// The index of the first unpaired surrogate of `text`, or text.size().
std::size_t bad_position(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return i;
        }
    }
    return text.size();
}

// The first unpaired surrogate of `text` as four hexadecimal digits, or none.
std::optional<std::string> unpaired_surrogate(std::wstring_view text) {
    const std::size_t at = bad_position(text);
    if (at == text.size()) return std::nullopt;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(text[at]));
    return std::string(digits);
}

struct FindCloser {
    void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The entry `name` in the folder `directory`, an extended-length path, which
// takes no doubled separator.
std::wstring child(const std::wstring& directory, std::wstring_view name) {
    std::wstring path = directory;
    if (!path.ends_with(L'\\')) path += L'\\';
    return path.append(name);
}

// The first entry that could not be removed, and why.
struct Resisted {
    std::wstring path;
    DWORD error = ERROR_SUCCESS;
};

// Whether an entry just listed, that a call on `path` found missing with
// `error`, is gone. Behind the extended-length prefix a path is read as
// written, so missing means gone, unless the folder holding it is still
// there: then the path itself could not be used (a plain path too long
// reads as ERROR_PATH_NOT_FOUND), and the entry stays.
bool gone(const std::wstring& path, DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND) return true;
    if (error != ERROR_PATH_NOT_FOUND) return false;
    const std::size_t last = path.find_last_of(L'\\');
    if (last == std::wstring::npos) return true;
    const std::wstring parent = path.substr(0, last);
    return ::GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void note_failure(const std::wstring& path, Resisted& resisted) {
    const DWORD error = ::GetLastError();
    if (resisted.error == ERROR_SUCCESS && !gone(path, error)) resisted = {path, error};
}

// The entries of `directory`; one that cannot be listed is noted as staying.
std::vector<Entry> list_directory(const std::wstring& directory, Resisted& resisted) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data;
    const HANDLE first = ::FindFirstFileExW(child(directory, L"*").c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) {
        note_failure(directory, resisted);
        return entries;
    }
    const std::unique_ptr<void, FindCloser> find(first);
    do {
        const std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") entries.push_back({std::wstring(name), data.dwFileAttributes});
    } while (::FindNextFileW(first, &data));
    return entries;
}

// FileDispositionInfoEx of FILE_INFO_BY_HANDLE_CLASS, which headers declare
// only for Windows 10 1809 and later.
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Whether the system took FileDispositionInfoEx with POSIX semantics and
// read-only attributes ignored; Windows before 10 1809, Wine and some file
// systems refuse it, and are then asked the older way.
std::atomic<bool> disposition_ex_refused{false};

bool refuses_disposition_ex(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// Deletes the entry `path`, a file, an empty folder or a link, through a
// handle on the entry itself, never on what a link points to; sets the
// error when it cannot. With POSIX semantics the name goes at once, however
// another process holds the file. The attributes belong to the file, not to
// this name: a read-only file that a hard link also names elsewhere must
// stay read-only there, so the older way gives its attribute back before the
// handle closes and the name goes.
bool delete_entry(const std::wstring& path) {
    const win32::UniqueHandle entry(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING,
                                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return false;
    if (!disposition_ex_refused.load(std::memory_order_relaxed)) {
        FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        if (::SetFileInformationByHandle(entry.get(), file_disposition_info_ex, &disposition, sizeof disposition)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (!refuses_disposition_ex(error)) return false;
        disposition_ex_refused.store(true, std::memory_order_relaxed);
    }
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) return false;
    const bool read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) {
        FILE_BASIC_INFO writable{};
        writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(entry.get(), FileBasicInfo, &writable, sizeof writable)) return false;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool deleted =
        ::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
    const DWORD error = ::GetLastError();
    if (read_only) {
        // Only the attribute goes back; the times stay as the system keeps them.
        FILE_BASIC_INFO restored{};
        restored.FileAttributes = basic.FileAttributes;
        ::SetFileInformationByHandle(entry.get(), FileBasicInfo, &restored, sizeof restored);
    }
    ::SetLastError(error);
    return deleted;
}

// `path` is in extended-length form, and so is every entry's path made from
// it: the names a child made are used as they are, whatever their length or
// trailing dots and spaces, and a file named NUL is a file.
void remove_entry(const std::wstring& path, DWORD attributes, Resisted& resisted) {
    // A junction or a directory link is removed as a link: what it points to
    // lies outside the tree. Entries are listed before any is removed, since
    // removing while reading may skip some.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        for (const Entry& entry : list_directory(path, resisted)) {
            remove_entry(child(path, entry.name), entry.attributes, resisted);
        }
    }
    if (!delete_entry(path)) note_failure(path, resisted);
}

// One pass over the tree at `root`: removes what it can and says what stayed.
Resisted remove_pass(const std::wstring& root) {
    Resisted resisted;
    const DWORD attributes = ::GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        note_failure(root, resisted);
        return resisted;
    }
    remove_entry(root, attributes, resisted);
    return resisted;
}

}  // namespace

namespace directories {

std::filesystem::path system_temp_directory() {
    static const TempPathFunction get_temp_path = temp_path_function();
    std::wstring buffer(MAX_PATH + 1, L'\0');
    while (true) {
        const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            // The system reads TMP into a buffer of MAX_PATH characters and
            // refuses a longer folder, which the extended-length calls here
            // reach: read as the system reads it, that folder is used.
            const DWORD error = ::GetLastError();
            const auto [variable, value] = temp_variable();
            if (error == ERROR_FILENAME_EXCED_RANGE && windows_fully_qualified(value)) {
                buffer = value;
                break;
            }
            win32::throw_error(error, "find the temporary directory" + (variable == nullptr
                                                                            ? std::string()
                                                                            : std::string(" that ") + variable +
                                                                                  " names, " + win32::to_utf8(value)));
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length);  // the size needed, terminator included
    }
    // A folder no UTF-8 can spell could be neither named in a message nor
    // handed to vor as HOME.
    if (const auto bad = unpaired_surrogate(buffer)) {
        const char* variable = temp_variable().first;
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence),
                                std::string("the temporary directory that ") +
                                    (variable == nullptr ? "the system" : variable) + " names, " +
                                    win32::to_utf8(windows_temp_directory(buffer)) +
                                    ", holds an unpaired surrogate (U+" + *bad + ") at character " +
                                    std::to_string(bad_position(buffer) + 1) + ", which no UTF-8 path can carry: set " +
                                    (variable == nullptr ? "TMP" : variable) + " to another folder");
    }
    // The system's answer is absolute already; std::filesystem would take
    // "\\?\C:\x" and "\\srv\share" for paths to resolve on the current drive.
    return std::filesystem::path(std::wstring(windows_temp_directory(buffer)));
}

bool create_directory_exclusive(const std::filesystem::path& path) {
    if (::CreateDirectoryW(win32::extended_path(path).c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    const std::string text = path_to_utf8(path);
    win32::throw_error(error, "create directory " + text, text);
}

void create_directory(const std::filesystem::path& path) {
    if (::CreateDirectoryW(win32::extended_path(path).c_str(), nullptr)) return;
    const DWORD error = ::GetLastError();
    const std::string text = path_to_utf8(path);
    win32::throw_error(error, "create directory " + text, text);
}

void remove_tree(const std::filesystem::path& path) {
    const std::wstring root = win32::extended_path(path);
    // Another process may hold an entry for a moment after vor is gone: a
    // scanner or an indexer opening each new file, or a name still pending
    // deletion while such a process holds the file. The whole tree is tried
    // again until nothing is left or only a lasting refusal stays.
    const auto deadline = std::chrono::steady_clock::now() + removal_patience;
    Resisted resisted = remove_pass(root);
    for (int pass = 2; resisted.error != ERROR_SUCCESS && windows_removal_error_is_transient(resisted.error) &&
                       std::chrono::steady_clock::now() < deadline;
         ++pass) {
        ::Sleep(static_cast<DWORD>(removal_retry_pause(pass).count()));
        resisted = remove_pass(root);
    }
    if (resisted.error != ERROR_SUCCESS) {
        // Every entry's path is the root's, a separator and the names below it.
        std::wstring_view entry = L"the folder itself";
        if (resisted.path != root) {
            entry = std::wstring_view(resisted.path).substr(root.size());
            if (entry.starts_with(L'\\')) entry.remove_prefix(1);
        }
        const std::string text = path_to_utf8(path);
        const std::string stays = win32::to_utf8(entry);
        std::string what = "remove ";
        what.append(text).append(": ").append(stays).append(" stays");
        win32::throw_error(resisted.error, what, resisted.path == root ? text : text + "\\" + stays);
    }
}

}  // namespace directories

}  // namespace support
