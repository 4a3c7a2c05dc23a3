#pragma once

// Error text for people, in UTF-8 whatever the system and the compiler's
// runtime. errors_posix.cpp and errors_win32.cpp hold error_text, the only
// part that differs.

#include <string>
#include <system_error>

namespace support {

// The text of `code` for a message, in UTF-8. On Windows a code of
// std::system_category() (what Win32 calls and MSVC's std::filesystem
// report) gets the system's own text through FormatMessageW, as
// win32::error_message gives it, where code.message() may give it in the
// ANSI code page; any other code, and every code elsewhere, code.message().
std::string error_text(const std::error_code& code);

// Throws std::system_error carrying `code`, whose what() reads
// "`what`: <error_text(code)>".
[[noreturn]] void throw_system_error(const std::error_code& code, const std::string& what);

// Throws std::system_error carrying `code`, whose what() is `text` as it is.
[[noreturn]] void throw_system_error_text(const std::error_code& code, const std::string& text);

}  // namespace support
