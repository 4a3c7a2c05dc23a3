// What of directories.hpp needs no system call, built on every system:
// windows_temp_directory and the rules of a removal tried again. The calls are
// in directories_posix.cpp and directories_win32.cpp.

#include "support/directories.hpp"

#include <algorithm>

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

std::chrono::milliseconds removal_retry_pause(int pass) {
    const int doublings = std::clamp(pass - 2, 0, 7);
    return std::min(std::chrono::milliseconds(1 << doublings), std::chrono::milliseconds(100));
}

bool windows_removal_error_is_transient(std::uint32_t code) {
    // The values of winerror.h, spelled out so that every system builds this.
    constexpr std::uint32_t access_denied = 5;
    constexpr std::uint32_t sharing_violation = 32;
    constexpr std::uint32_t lock_violation = 33;
    constexpr std::uint32_t dir_not_empty = 145;
    constexpr std::uint32_t delete_pending = 303;
    switch (code) {
        case access_denied:
        case sharing_violation:
        case lock_violation:
        case dir_not_empty:
        case delete_pending:
            return true;
        default:
            return false;
    }
}

}  // namespace support::directories
