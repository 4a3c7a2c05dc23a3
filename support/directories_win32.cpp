// Win32 half of directories.hpp: where temporary directories go, and how they are made and removed.

#include "support/directories.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <memory>
#include <string>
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

std::vector<Entry> list_directory(const std::wstring& directory) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW data;
    const HANDLE first = ::FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) return entries;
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

// The first entry that could not be removed, and why.
struct Resisted {
    std::wstring path;
    DWORD error = ERROR_SUCCESS;
};

void note_failure(const std::wstring& path, Resisted& resisted) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && resisted.error == ERROR_SUCCESS) {
        resisted = {path, error};
    }
}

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
        for (const Entry& entry : list_directory(path)) {
            remove_entry(path + L"\\" + entry.name, entry.attributes, resisted);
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
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    const std::string text = path_to_utf8(path);
    win32::throw_error(error, "create directory " + text, text);
}

void remove_tree(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
        const std::string text = path_to_utf8(path);
        win32::throw_error(error, "remove " + text, text);
    }
    Resisted resisted;
    remove_entry(native, attributes, resisted);
    if (resisted.error != ERROR_SUCCESS) {
        const std::wstring entry =
            resisted.path == native ? L"the folder itself" : resisted.path.substr(native.size() + 1);
        std::string what = "remove ";
        what.append(path_to_utf8(path)).append(": ").append(win32::to_utf8(entry)).append(" stays");
        win32::throw_error(resisted.error, what, win32::to_utf8(resisted.path));
    }
}

}  // namespace directories

}  // namespace support
