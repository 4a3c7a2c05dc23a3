#pragma once

// What the interrupt watcher and the running test_main share, built on the
// seam of interrupt.hpp; holds no platform code and knows nothing of tests
// but that a run is under way.

#include "testkit/interrupt.hpp"

#include <atomic>
#include <optional>
#include <stop_token>

namespace testkit {

// The interrupt's marks, set on the watching thread and read by the run.
struct InterruptState {
    std::stop_source stop;
    std::atomic<bool> running{false};  // a run is under way and can still clean up
    std::atomic<bool> interrupted{false};
    std::atomic<int> kind{0};
    std::atomic<void (*)() noexcept> on_interrupt{nullptr};
};

// The process's one InterruptState. Never destroyed, as the watching thread
// lives until the process ends. Thread-safe.
InterruptState& interrupt_state();

// Watches for interrupts from the first call on: outside a RunningSpan an
// interrupt abandons the files being replaced and ends the process; inside
// one it marks the state, requests the stop and calls the span's hook. Later
// calls start no second watcher and return the first call's outcome: what
// failed, or no value. Never throws.
const std::optional<interrupt::WatchFailure>& watch_interrupts() noexcept;

// Stops the watch watch_interrupts() started, if it did, as
// interrupt::stop_watching() does; for a program that has written its
// report and is about to return.
void stop_watching_interrupts() noexcept;

// Marks the span of a run in which an interrupt is wound up rather than
// ending the process at once, with `hook` called when it comes.
class RunningSpan {
public:
    explicit RunningSpan(void (*hook)() noexcept);
    ~RunningSpan();
    RunningSpan(const RunningSpan&) = delete;
    RunningSpan& operator=(const RunningSpan&) = delete;
};

}  // namespace testkit
