// Win32 half of directories.hpp: where temporary directories go, and how they are made and removed, through
// extended-length paths.

#include "support/directories.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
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

// Changes the attributes of the entry itself, never of what a link points to.
void clear_read_only(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
    const win32::UniqueHandle entry(
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return;
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info);
}

// `path` is in extended-length form, and so is every entry's path made from
// it: the names a child made are used as they are, whatever their length or
// trailing dots and spaces, and a file named NUL is a file.
void remove_entry(const std::wstring& path, DWORD attributes, Resisted& resisted) {
    clear_read_only(path, attributes);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if (!::DeleteFileW(path.c_str())) note_failure(path, resisted);
        return;
    }
    // A junction or a directory link is removed as a link: what it points to
    // lies outside the tree. Entries are listed before any is removed, since
    // removing while reading may skip some.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        for (const Entry& entry : list_directory(path, resisted)) {
            remove_entry(child(path, entry.name), entry.attributes, resisted);
        }
    }
    if (!::RemoveDirectoryW(path.c_str())) note_failure(path, resisted);
}

}  // namespace

namespace directories {

std::filesystem::path system_temp_directory() {
    static const TempPathFunction get_temp_path = temp_path_function();
    std::wstring buffer(MAX_PATH + 1, L'\0');
    while (true) {
        const DWORD length = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) win32::throw_last_error("find the temporary directory");
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length);  // the size needed, terminator included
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
    const DWORD attributes = ::GetFileAttributesW(root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        const std::string text = path_to_utf8(path);
        win32::throw_error(error, "remove " + text, text);
    }
    Resisted resisted;
    remove_entry(root, attributes, resisted);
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
