#pragma once

// Windows' rules for the paths its file functions take, pure so that every
// platform builds and tests them.

#include <string>
#include <string_view>

namespace support {

// Whether `c` separates names in a Windows path: "\" or "/".
inline bool windows_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Whether `path` (UTF-16 code units) names a place without help from the
// working directory or the current drive: a drive path (C:\x, C:/x), a UNC
// path (\\server\share\x) or one already in device or extended-length form
// (\\.\x, \\?\x, \??\x). C:x, \x and x are not. Pure.
bool windows_fully_qualified(std::wstring_view path);

// The extended-length form of the fully qualified `path`, which the wide
// file functions take beyond MAX_PATH (260) characters and whose names they
// use as written: "\\?\" before a drive path, "\\?\UNC\" for the "\\" of a
// UNC path. What Windows does to a plain path, and no longer does behind the
// prefix, is done here first, as GetFullPathNameW does it: "/" becomes "\",
// repeated separators one, "." and ".." steps are resolved (never above the
// drive's root or the share), a name followed by a separator loses one
// trailing dot, and the last name its trailing dots and spaces. Comes back
// unchanged: a path in device or extended-length form already, one that is
// not fully qualified, and one whose last name is a DOS device (NUL, CON,
// COM1, nul.txt, ...) that Windows may open as the device. Pure.
std::wstring windows_extended_path(std::wstring_view path);

}  // namespace support
