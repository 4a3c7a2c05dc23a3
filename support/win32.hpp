#pragma once

// Win32 helpers for support's *_win32.cpp files and for other modules' Win32
// code that needs them: <windows.h>, UTF-16 conversion, owned handles and
// errors carrying the system's message.

// Every includer gets <windows.h> without the min and max macros, which would
// break std::min and std::max, and without what the code never uses, whatever
// the build defines; a build's own definition is kept.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::win32 {

// UTF-8 to UTF-16; invalid bytes become U+FFFD. Throws std::length_error
// for text of more than INT_MAX bytes, std::bad_alloc when memory runs out,
// and std::system_error when the system cannot convert it.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// This process's environment, an entry (NAME=VALUE) each, taken now, in
// UTF-16 as the system keeps it: unpaired surrogates are kept.
std::vector<std::wstring> environment_strings();

// The system's text for error `code` in UTF-8, without the closing period
// and line break, or "error N" when the system has none; its insert %1,
// where it has one, filled with `subject` (see fill_message_inserts).
std::string error_message(DWORD code, std::string_view subject = {});

// Throws std::system_error holding `code` in std::system_category(), whose
// what() reads "`what`: <error_message(code, subject)>".
[[noreturn]] void throw_error(DWORD code, const std::string& what, std::string_view subject = {});

// throw_error with GetLastError(), read before anything else can change it.
[[noreturn]] void throw_last_error(const char* what);

// What to hand the wide file functions for `path`: its extended-length form
// (windows_extended_path), which works beyond MAX_PATH characters and for
// names a plain path cannot reach, once GetFullPathNameW has made it fully
// qualified as the plain call would. A path that has no such form (a device
// such as NUL) comes back as it is. Only for the calls: messages show
// `path`. Throws std::system_error naming the path when it cannot be
// resolved.
std::wstring extended_path(const std::filesystem::path& path);

// One owned kernel handle, closed with CloseHandle. Both null and
// INVALID_HANDLE_VALUE mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace support::win32
