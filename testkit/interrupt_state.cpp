// What an interrupt does to a run, on top of the interrupt.hpp seam; no
// platform code belongs here.
#include "testkit/interrupt_state.hpp"

#include "support/files.hpp"

namespace testkit {
namespace {

void on_interrupt(int kind) {
    InterruptState& state = interrupt_state();
    state.kind = kind;
    state.interrupted = true;
    // Before or after the tests there is nothing to wind up but the JUnit
    // report's new file, if it is being written or tried.
    if (!state.running) {
        support::abandon_replacements();
        interrupt::end_process(kind);
    }
    state.stop.request_stop();
    if (const auto hook = state.on_interrupt.load()) hook();
}

}  // namespace

InterruptState& interrupt_state() {
    static InterruptState* const state = new InterruptState;
    return *state;
}

// A program calls test_main once, but a second call must not start a second
// watcher. A local static set by a call that throws nothing, not
// std::call_once: with the C++ runtime linked in statically, an exception
// thrown through call_once aborts the process.
const std::optional<interrupt::WatchFailure>& watch_interrupts() noexcept {
    static const std::optional<interrupt::WatchFailure> failure = interrupt::watch(on_interrupt);
    return failure;
}

void stop_watching_interrupts() noexcept {
    interrupt::stop_watching();
}

RunningSpan::RunningSpan(void (*hook)() noexcept) {
    interrupt_state().on_interrupt = hook;
    interrupt_state().running = true;
}

RunningSpan::~RunningSpan() {
    interrupt_state().running = false;
}

}  // namespace testkit
