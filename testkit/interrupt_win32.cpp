// Win32 half of interrupt.hpp: a console control handler, which Windows runs on a thread of its own.
#include "testkit/interrupt.hpp"

#include "support/win32.hpp"

#include <atomic>
#include <system_error>

namespace testkit::interrupt {
namespace {

std::atomic<void (*)(int)> handler{nullptr};
std::atomic<int> seen{0};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const int kind = static_cast<int>(event);
    if (seen.fetch_add(1) > 0) end_process(kind);
    handler.load()(kind);
    // Windows ends the process as soon as a close handler returns; the run
    // ends it itself once its clean-up is done.
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

std::optional<WatchFailure> watch(void (*on_interrupt)(int kind)) noexcept {
    handler = on_interrupt;
    if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
        return WatchFailure{"install the console control handler",
                            {static_cast<int>(::GetLastError()), std::system_category()}};
    }
    return std::nullopt;
}

void stop_watching() noexcept {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

void end_process(int) noexcept {
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

std::string name(int kind) {
    switch (kind) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "console close";
        default:
            return "console event " + std::to_string(kind);
    }
}

}  // namespace testkit::interrupt
