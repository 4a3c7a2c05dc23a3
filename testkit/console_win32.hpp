#pragma once

// The console writer behind ConsoleText (terminal.hpp), for Windows code
// and its tests.

#include "support/win32.hpp"

#include <memory>
#include <streambuf>

namespace testkit {

// A streambuf that writes UTF-8 text to the console `handle` as UTF-16
// through WriteConsoleW, holding a sequence that a write cut short until the
// next write completes it; invalid bytes show as U+FFFD. Null when `handle`
// is no console (a pipe, a file, none), which then takes the bytes as they
// are. The streambuf does not own `handle`.
std::unique_ptr<std::streambuf> console_writer(HANDLE handle);

}  // namespace testkit
