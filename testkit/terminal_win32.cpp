// Win32 half of terminal.hpp: colour needs virtual-terminal processing, bytes need binary mode.
#include "testkit/terminal.hpp"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace testkit {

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

void use_binary_standard_output() noexcept {
    // Flushed first: the mode applies to what is still buffered too.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace testkit
