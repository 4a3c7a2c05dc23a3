// Win32 half of terminal.hpp: a console shows ANSI colour sequences only with virtual-terminal processing on.
#include "testkit/terminal.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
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

}  // namespace testkit
