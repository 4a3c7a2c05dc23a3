#pragma once

// What standard output is and how text reaches it: colour, binary mode, the
// usual shell, the console's text. terminal_posix.cpp and terminal_win32.cpp
// implement the seam.

#include "testkit/rerun.hpp"

#include <memory>

namespace testkit {

// Whether standard output is a terminal that shows ANSI colour sequences. On
// Windows it first asks the console to process them, and says no when the
// console refuses. Never throws.
bool stdout_shows_color() noexcept;

// Makes standard output and standard error carry bytes unchanged, so that the
// report is the same on every platform: on Windows it puts both in binary
// mode, which keeps "\n" from becoming "\r\n"; elsewhere it does nothing.
// Call before anything is written to either. Never throws.
void use_binary_standard_output() noexcept;

// The shell people on this platform type commands into, for the commands
// the report offers: sh on POSIX, PowerShell on Windows. Never throws.
Shell usual_shell() noexcept;

// While alive, std::cout, std::cerr and std::clog write text that goes to a
// Windows console through the console's own UTF-16 interface
// (WriteConsoleW), so that every character shows whatever the console's code
// page, which stays as it is; to a pipe or a file they go on carrying the
// bytes. Elsewhere it does nothing: a terminal takes UTF-8 as it is. What is
// written must be UTF-8. Construct and destroy it while no other thread
// uses the three streams. Never throws.
class ConsoleText {
public:
    ConsoleText() noexcept;
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

private:
    struct Redirect;  // what each platform sets up, and undoes when destroyed
    std::unique_ptr<Redirect> redirect_;
};

}  // namespace testkit
