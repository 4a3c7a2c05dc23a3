// win32.hpp, built on Windows only: UTF-16 conversion, the environment block,
// the system's messages with %1 filled, errors thrown with our own text, and
// GetFullPathNameW before a path's extended-length form.

#include "support/win32.hpp"

#include "support/errors.hpp"
#include "support/utf8.hpp"
#include "support/windows_message.hpp"
#include "support/windows_path.hpp"

#include <climits>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace support::win32 {
namespace {

struct LocalDeleter {
    void operator()(wchar_t* buffer) const noexcept { ::LocalFree(buffer); }
};

struct EnvironmentStringsDeleter {
    void operator()(wchar_t* block) const noexcept { ::FreeEnvironmentStringsW(block); }
};

int checked_size(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("text too long to convert");
    return static_cast<int>(size);
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = checked_size(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (needed <= 0) throw_last_error("convert text to UTF-16");
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
    return wide;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = checked_size(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) throw_last_error("convert text to UTF-8");
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::vector<std::wstring> environment_strings() {
    const std::unique_ptr<wchar_t, EnvironmentStringsDeleter> block(::GetEnvironmentStringsW());
    std::vector<std::wstring> entries;
    if (!block) return entries;
    for (const wchar_t* entry = block.get(); *entry != L'\0';) {
        entries.emplace_back(entry);
        entry += entries.back().size() + 1;
    }
    return entries;
}

std::string error_message(DWORD code, std::string_view subject) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) return "error " + std::to_string(code);
    const std::unique_ptr<wchar_t, LocalDeleter> owned(buffer);
    std::string text = fill_message_inserts(to_utf8(std::wstring_view(buffer, length)), subject);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// The standard libraries build their message for a Windows code with
// FormatMessageA, in the ANSI code page, and mingw's asks for English only,
// which a localized system may not have: the text is ours.
void throw_error(DWORD code, const std::string& what, std::string_view subject) {
    throw_system_error_text(std::error_code(static_cast<int>(code), std::system_category()),
                            what + ": " + error_message(code, subject));
}

void throw_last_error(const char* what) {
    const DWORD code = ::GetLastError();
    throw_error(code, what);
}

std::wstring extended_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (windows_fully_qualified(native)) return windows_extended_path(native);
    std::wstring full(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            const DWORD error = ::GetLastError();
            const std::string text = path_to_utf8(path);
            throw_error(error, "resolve " + text, text);
        }
        if (length < full.size()) {
            full.resize(length);
            // A device keeps the name it was given (CON, not \\.\CON): the
            // system opens some devices by their plain name only.
            std::wstring extended = windows_extended_path(full);
            return extended == full ? native : extended;
        }
        full.resize(length);  // the size needed, terminator included
    }
}

}  // namespace support::win32
