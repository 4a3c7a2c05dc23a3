// What of directories.hpp needs no system call, built on every system:
// windows_temp_directory. The calls are in directories_posix.cpp and directories_win32.cpp.

#include "support/directories.hpp"

namespace support::directories {

std::wstring_view windows_temp_directory(std::wstring_view system_path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    std::size_t end = system_path.size();
    while (end > 0 && separator(system_path[end - 1])) --end;
    const std::wstring_view kept = system_path.substr(0, end);
    if (end == system_path.size()) return kept;
    // Without its separator "C:" is the drive's current folder, and
    // "\\?\Volume{...}" the volume's device rather than its root folder.
    const bool prefixed = kept.starts_with(L"\\\\?\\") || kept.starts_with(L"\\\\.\\");
    const bool root = kept.ends_with(L':') ||
                      (prefixed && kept.size() > 4 && kept.find_first_of(L"\\/", 4) == std::wstring_view::npos);
    return root ? system_path.substr(0, end + 1) : kept;
}

}  // namespace support::directories
