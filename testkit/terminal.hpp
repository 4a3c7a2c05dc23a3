#pragma once

namespace testkit {

// Whether standard output is a terminal that shows ANSI colour sequences. On
// Windows it first asks the console to process them, and says no when the
// console refuses. Never throws.
bool stdout_shows_color() noexcept;

}  // namespace testkit
