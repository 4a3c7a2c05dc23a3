// POSIX half of terminal.hpp: a terminal shows ANSI colour sequences as they are; output is bytes already.
#include "testkit/terminal.hpp"

#include <unistd.h>

namespace testkit {

bool stdout_shows_color() noexcept {
    return ::isatty(STDOUT_FILENO) == 1;
}

Shell usual_shell() noexcept {
    return Shell::posix;
}

void use_binary_standard_output() noexcept {}

struct ConsoleText::Redirect {};

ConsoleText::ConsoleText() noexcept = default;

ConsoleText::~ConsoleText() = default;

}  // namespace testkit
