// Win32 half of terminal.hpp: colour needs virtual-terminal processing, bytes need binary mode, a
// console needs UTF-16.
#include "testkit/terminal.hpp"

#include "testkit/console_win32.hpp"

#include "support/utf8.hpp"
#include "support/win32.hpp"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <string>
#include <string_view>

namespace testkit {
namespace {

// Writes as it is given, keeping back only a cut-short sequence: the report
// flushes after each write, and a part of a character is no text yet.
class ConsoleWriter final : public std::streambuf {
public:
    explicit ConsoleWriter(HANDLE console) : console_(console) {}
    ~ConsoleWriter() override {
        try {
            write_text(held_);
        } catch (...) {
            // Out of memory at the end: three bytes of a broken character are lost.
        }
    }

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        try {
            std::string_view input(text, static_cast<std::size_t>(count));
            std::string joined;
            if (!held_.empty()) {
                joined = std::move(held_) + std::string(input);
                held_.clear();
                input = joined;
            }
            const std::size_t whole = support::complete_utf8_prefix(input);
            if (!write_text(input.substr(0, whole))) return 0;
            held_.assign(input.substr(whole));
            return count;
        } catch (...) {
            return 0;
        }
    }

private:
    // In parts, so that neither a large text's UTF-16 copy nor one console
    // write grows with it.
    bool write_text(std::string_view utf8) {
        constexpr std::size_t part = 32 * 1024;
        while (!utf8.empty()) {
            std::size_t size = std::min(utf8.size(), part);
            if (size < utf8.size())
                size = std::max<std::size_t>(support::complete_utf8_prefix(utf8.substr(0, size)), 1);
            const std::wstring wide = support::win32::to_wide(utf8.substr(0, size));
            std::wstring_view rest = wide;
            while (!rest.empty()) {
                DWORD written = 0;
                if (!::WriteConsoleW(console_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
                    written == 0) {
                    return false;
                }
                rest.remove_prefix(written);
            }
            utf8.remove_prefix(size);
        }
        return true;
    }

    HANDLE console_;
    std::string held_;
};

}  // namespace

std::unique_ptr<std::streambuf> console_writer(HANDLE handle) {
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return nullptr;
    return std::make_unique<ConsoleWriter>(handle);
}

bool stdout_shows_color() noexcept {
    if (_isatty(_fileno(stdout)) == 0) {
        return false;
    }
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || console == nullptr || GetConsoleMode(console, &mode) == 0) {
        return false;
    }
    // ENABLE_VIRTUAL_TERMINAL_PROCESSING, spelled out as older SDK headers
    // lack the name. Windows before 10 refuses the flag: then no colour.
    constexpr DWORD virtual_terminal_processing = 0x0004;
    if ((mode & virtual_terminal_processing) != 0) {
        return true;
    }
    return SetConsoleMode(console, mode | virtual_terminal_processing) != 0;
}

Shell usual_shell() noexcept {
    return Shell::powershell;
}

void use_binary_standard_output() noexcept {
    // Flushed first: the mode applies to what is still buffered too.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The writers, and the streambufs they stand in for until destroyed.
struct ConsoleText::Redirect {
    std::unique_ptr<std::streambuf> out = console_writer(::GetStdHandle(STD_OUTPUT_HANDLE));
    std::unique_ptr<std::streambuf> err = console_writer(::GetStdHandle(STD_ERROR_HANDLE));
    std::streambuf* original_out = nullptr;
    std::streambuf* original_err = nullptr;
    std::streambuf* original_log = nullptr;

    Redirect() {
        // What the C streams hold goes out before anything takes the other way.
        std::fflush(stdout);
        std::fflush(stderr);
        if (out) original_out = std::cout.rdbuf(out.get());
        if (err) {
            original_err = std::cerr.rdbuf(err.get());
            original_log = std::clog.rdbuf(err.get());
        }
    }
    ~Redirect() {
        if (original_out != nullptr) std::cout.rdbuf(original_out);
        if (original_err != nullptr) std::cerr.rdbuf(original_err);
        if (original_log != nullptr) std::clog.rdbuf(original_log);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
};

ConsoleText::ConsoleText() noexcept {
    try {
        redirect_ = std::make_unique<Redirect>();
    } catch (...) {
        // Out of memory at the start: the streams keep writing bytes.
    }
}

ConsoleText::~ConsoleText() = default;

}  // namespace testkit
