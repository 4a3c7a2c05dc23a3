// The portable half of errors.hpp: the std::system_error support throws, whose
// what() is our own text; error_text is in errors_posix.cpp and errors_win32.cpp.

#include "support/errors.hpp"

#include <stdexcept>

namespace support {
namespace {

// A std::system_error whose text is ours: the standard libraries append
// code.message() to what() themselves, which on Windows may be in the ANSI
// code page.
class Error : public std::system_error {
public:
    Error(const std::error_code& code, const std::string& text) : std::system_error(code), text_(text) {}
    const char* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_;  // copies without throwing, unlike std::string
};

}  // namespace

void throw_system_error(const std::error_code& code, const std::string& what) {
    throw Error(code, what + ": " + error_text(code));
}

void throw_system_error_text(const std::error_code& code, const std::string& text) {
    throw Error(code, text);
}

}  // namespace support
