#pragma once

// The platform seam of an interrupted run: noticing the user's or the
// system's request to stop, and ending the process the way that request
// expects. interrupt_posix.cpp and interrupt_win32.cpp implement it.

#include <optional>
#include <string>
#include <system_error>

namespace testkit::interrupt {

// Why watching could not start: the step that failed ("start the thread
// that waits for the interrupt signals") and the system's error.
struct WatchFailure {
    const char* step;
    std::error_code error;
};

// From now on calls `on_interrupt(kind)` on a thread of its own for the first
// interrupt (SIGINT, SIGTERM or SIGHUP on POSIX, each unless the process
// started with it ignored; Ctrl-C, Ctrl-Break or console close on Windows),
// and ends the process as end_process() does on the next one. On POSIX the
// signals are blocked in the calling thread, so call it before starting any
// other thread, which then inherits that mask. Once per process. Returns
// what failed when it could not start, leaving the process as it found it;
// throws nothing, so that it may run where an exception would end the
// process.
std::optional<WatchFailure> watch(void (*on_interrupt)(int kind)) noexcept;

// Stops watching, for a program about to end by itself, so that nothing of
// the watch outlives it (a memory checker counts a thread still running at
// exit): on POSIX ends the watching thread and unblocks the signals in the
// calling thread, whose default actions then apply, a signal that came
// meanwhile included; on Windows removes the handler. Does nothing when
// watch() did not start. Call once, after watch(), on the thread that
// called it, while no other thread runs.
void stop_watching() noexcept;

// Ends the process the way an interrupted program is expected to: by signal
// `kind` at its default action on POSIX, with STATUS_CONTROL_C_EXIT on
// Windows. Thread-safe.
[[noreturn]] void end_process(int kind) noexcept;

// The interrupt for messages: "SIGINT", "Ctrl-C", ...
std::string name(int kind);

}  // namespace testkit::interrupt
