// windows_path.hpp: which Windows paths are fully qualified, and their
// extended-length form, made as GetFullPathNameW would. Pure; for a path that
// is not fully qualified, win32.cpp's extended_path asks the system first.

#include "support/windows_path.hpp"

#include <vector>

namespace support {
namespace {

bool ascii_letter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

wchar_t ascii_upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// \\.\x and \\?\x, and //./x and //?/x, which Windows reads as \\.\x; \??\x
// is the NT form, taken as it is.
bool device_path(std::wstring_view path) {
    return (path.size() >= 4 && windows_separator(path[0]) && windows_separator(path[1]) &&
            (path[2] == L'.' || path[2] == L'?') && windows_separator(path[3])) ||
           path.starts_with(LR"(\??\)");
}

// The "\\?\" form of the drive or UNC root `path` begins with, and where the
// names after that root begin; no root for a path without one.
struct Root {
    std::wstring extended;
    std::size_t end = 0;
    bool drive = false;
};

std::size_t name_end(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !windows_separator(path[from])) ++from;
    return from;
}

std::size_t separators_end(std::wstring_view path, std::size_t from) {
    while (from < path.size() && windows_separator(path[from])) ++from;
    return from;
}

Root root_of(std::wstring_view path) {
    if (path.size() >= 3 && ascii_letter(path[0]) && path[1] == L':' && windows_separator(path[2])) {
        return {std::wstring(LR"(\\?\)") + path[0] + L":", 2, true};
    }
    // \\server\share: two separators, then two names.
    if (path.size() < 5 || !windows_separator(path[0]) || !windows_separator(path[1]) || windows_separator(path[2]))
        return {};
    const std::size_t server_end = name_end(path, 2);
    const std::size_t share = separators_end(path, server_end);
    const std::size_t share_end = name_end(path, share);
    if (share == server_end || share_end == share) return {};
    std::wstring extended = LR"(\\?\UNC\)";
    extended.append(path.substr(2, server_end - 2)).append(L"\\").append(path.substr(share, share_end - share));
    return {std::move(extended), share_end, false};
}

// Whether Windows reads the file name `name` as a DOS device: CON, PRN, AUX,
// NUL, COM1-9 or LPT1-9 (superscript 1-3 too), CONIN$ or CONOUT$, in any
// case, whatever follows a dot or colon, and with spaces before that.
bool dos_device(std::wstring_view name) {
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    std::wstring upper;
    for (const wchar_t c : name) upper += ascii_upper(c);
    for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (upper == device) return true;
    }
    if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) return false;
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

}  // namespace

bool windows_fully_qualified(std::wstring_view path) {
    return device_path(path) || root_of(path).end != 0;
}

std::wstring windows_extended_path(std::wstring_view path) {
    if (device_path(path)) return std::wstring(path);
    const Root root = root_of(path);
    if (root.end == 0) return std::wstring(path);

    std::vector<std::wstring_view> names;
    // Whatever follows a root begins with a separator.
    bool ends_in_separator = root.end < path.size();
    for (std::size_t i = separators_end(path, root.end); i < path.size(); i = separators_end(path, i)) {
        const std::size_t end = name_end(path, i);
        std::wstring_view name = path.substr(i, end - i);
        i = end;
        ends_in_separator = end < path.size();
        if (name == L".") continue;
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        if (ends_in_separator && name.ends_with(L'.')) name.remove_suffix(1);
        names.push_back(name);
    }
    // The last name, when no separator follows, loses its trailing dots and
    // spaces, even one that a ".." made last; a name of nothing else leaves
    // its separator behind.
    if (!ends_in_separator && !names.empty()) {
        std::wstring_view& last = names.back();
        while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.remove_suffix(1);
        if (last.empty()) {
            names.pop_back();
            ends_in_separator = true;
        } else if (dos_device(last)) {
            return std::wstring(path);
        }
    }

    std::wstring extended = root.extended;
    for (const std::wstring_view name : names) extended.append(L"\\").append(name);
    // "\\?\C:" is the volume; its root folder is "\\?\C:\".
    if (ends_in_separator || (names.empty() && root.drive)) extended += L'\\';
    return extended;
}

}  // namespace support
