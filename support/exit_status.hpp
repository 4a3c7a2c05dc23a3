#pragma once

// How a child ended (ExitStatus) and its text for people. Pure.

#include <cstdint>
#include <string>

namespace support {

// How a child ended. `code` is its exit code; a child ended by a signal has
// `signal` set and a non-zero `code` (128 + signal, as shells report it), so
// it can never pass for success.
struct ExitStatus {
    std::uint32_t code = 0;
    int signal = 0;

    bool success() const { return code == 0 && signal == 0; }
};

// Whether a child was stopped for reading from or writing to a terminal,
// which a child started on pipes has no business with.
enum class TerminalStop { none, reading, writing };

// Text for messages, always holding the decimal code: "exit code: 2",
// "signal: 9 (SIGKILL)"; for Windows crash codes the hexadecimal NTSTATUS
// and its name, "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)",
// and for 0xC0000409 that it is a fail-fast (abort(), std::terminate() or a
// security check); a code that is a small negative number as a signed 32-bit
// one, as a Windows user reads it: "exit code: -1 (0xFFFFFFFF)". Pure.
std::string describe(const ExitStatus& status);

}  // namespace support
