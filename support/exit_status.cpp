// describe() of exit_status.hpp: signal names by Linux's numbers, and the
// NTSTATUS names of common Windows crashes. Pure.

#include "support/exit_status.hpp"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace support {
namespace {

// Linux numbering; a signal is only ever reported by the POSIX backend.
constexpr std::array<std::pair<int, std::string_view>, 31> signal_names{{
    {1, "SIGHUP"},   {2, "SIGINT"},     {3, "SIGQUIT"},  {4, "SIGILL"},     {5, "SIGTRAP"},  {6, "SIGABRT"},
    {7, "SIGBUS"},   {8, "SIGFPE"},     {9, "SIGKILL"},  {10, "SIGUSR1"},   {11, "SIGSEGV"}, {12, "SIGUSR2"},
    {13, "SIGPIPE"}, {14, "SIGALRM"},   {15, "SIGTERM"}, {16, "SIGSTKFLT"}, {17, "SIGCHLD"}, {18, "SIGCONT"},
    {19, "SIGSTOP"}, {20, "SIGTSTP"},   {21, "SIGTTIN"}, {22, "SIGTTOU"},   {23, "SIGURG"},  {24, "SIGXCPU"},
    {25, "SIGXFSZ"}, {26, "SIGVTALRM"}, {27, "SIGPROF"}, {28, "SIGWINCH"},  {29, "SIGIO"},   {30, "SIGPWR"},
    {31, "SIGSYS"},
}};

// NTSTATUS values a crashing Windows program commonly ends with.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 14> ntstatus_names{{
    {0x80000003u, "STATUS_BREAKPOINT"},
    {0xC0000005u, "STATUS_ACCESS_VIOLATION"},
    {0xC0000017u, "STATUS_NO_MEMORY"},
    {0xC000001Du, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC0000094u, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000095u, "STATUS_INTEGER_OVERFLOW"},
    {0xC00000FDu, "STATUS_STACK_OVERFLOW"},
    {0xC0000135u, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139u, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013Au, "STATUS_CONTROL_C_EXIT"},
    {0xC0000142u, "STATUS_DLL_INIT_FAILED"},
    {0xC0000374u, "STATUS_HEAP_CORRUPTION"},
    // The code of every fail-fast, whatever its cause: MSVC's abort() and
    // std::terminate() end a program so, and a failed security check does.
    {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN, a fail-fast: abort(), std::terminate() or a security check"},
    {0xC0000602u, "STATUS_FAIL_FAST_EXCEPTION"},
}};

}  // namespace

std::string describe(const ExitStatus& status) {
    if (status.signal != 0) {
        std::string text = "signal: " + std::to_string(status.signal);
        for (const auto& [number, name] : signal_names) {
            if (number == status.signal) {
                text += " (" + std::string(name) + ")";
            }
        }
        return text;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status.code));
    // A program that exits with -1 or -2 ends with 0xFFFFFFFF or 0xFFFFFFFE,
    // which cmd's %ERRORLEVEL% and PowerShell's $LASTEXITCODE show signed.
    if (status.code >= 0xFFFF0000u) {
        return "exit code: " + std::to_string(static_cast<std::int64_t>(status.code) - 0x100000000) + " (" + hex + ")";
    }
    std::string text = "exit code: " + std::to_string(status.code);
    // Other codes with the top bit set are NTSTATUS errors or warnings
    // (severity 3 or 2): a crash, not a value the program chose.
    if (status.code >= 0x80000000u) {
        text += " (";
        text += hex;
        for (const auto& [code, name] : ntstatus_names) {
            if (code == status.code) {
                text += ' ';
                text += name;
            }
        }
        text += ")";
    }
    return text;
}

}  // namespace support
