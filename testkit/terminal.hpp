#pragma once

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

}  // namespace testkit
