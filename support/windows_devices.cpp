// windows_devices.hpp: which paths Windows opens as devices, by the device
// namespace and the DOS device names. Pure, so every system builds and tests it.

#include "support/windows_devices.hpp"

#include "support/windows_path.hpp"

#include <array>
#include <cstddef>

namespace support {
namespace {

wchar_t upper_ascii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool letter(wchar_t c) {
    return upper_ascii(c) >= L'A' && upper_ascii(c) <= L'Z';
}

// Whether `text` starts with `prefix`, ASCII letters in any case.
bool starts_with_name(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper_ascii(text[i]) != prefix[i]) return false;
    }
    return true;
}

// The digit of COM1 to COM9 and LPT1 to LPT9; Windows takes the Latin-1
// superscripts for digits there too.
bool port_digit(wchar_t c) {
    return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

// Whether `name`, a path's last component, is a DOS device name. Windows
// reads only what comes before the first dot or colon, less trailing
// spaces, so NUL.xml, "NUL .txt" and NUL: are the device NUL.
bool dos_device_name(std::wstring_view name) {
    // The console's own buffers go by their whole names, the way CreateFileW
    // opens them: CONIN$ and CONOUT$.
    if (name.size() == 6 && starts_with_name(name, L"CONIN$")) return true;
    if (name.size() == 7 && starts_with_name(name, L"CONOUT$")) return true;
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    static constexpr std::array<std::wstring_view, 4> plain = {L"NUL", L"CON", L"PRN", L"AUX"};
    for (const std::wstring_view device : plain) {
        if (name.size() == 3 && starts_with_name(name, device)) return true;
    }
    return name.size() == 4 && (starts_with_name(name, L"COM") || starts_with_name(name, L"LPT")) &&
           port_digit(name[3]);
}

// Whether `rest`, what follows \\.\, is a volume's file rather than a
// device: a drive (C:) or volume name (Volume{GUID}) with a path below it.
bool volume_file(std::wstring_view rest) {
    std::size_t end = 0;
    while (end < rest.size() && !windows_separator(rest[end])) ++end;
    if (end == rest.size()) return false;
    const std::wstring_view volume = rest.substr(0, end);
    return (volume.size() == 2 && letter(volume[0]) && volume[1] == L':') || starts_with_name(volume, L"VOLUME{");
}

}  // namespace

bool windows_device_path(std::wstring_view path) {
    if (path.size() >= 2 && windows_separator(path[0]) && windows_separator(path[1])) {
        // \\.\ is the device namespace; \\?\ and \\server\share are kept
        // from the DOS name rules.
        if (path.size() >= 4 && path[2] == L'.' && windows_separator(path[3])) return !volume_file(path.substr(4));
        return false;
    }
    std::size_t start = path.find_last_of(L"\\/");
    if (start != std::wstring_view::npos) {
        ++start;
    } else if (path.size() >= 2 && letter(path[0]) && path[1] == L':') {
        start = 2;  // C:NUL, relative to the drive's current folder
    } else {
        start = 0;
    }
    return dos_device_name(path.substr(start));
}

}  // namespace support
