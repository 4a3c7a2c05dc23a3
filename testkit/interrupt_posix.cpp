// POSIX half of interrupt.hpp: a thread of its own takes the signals in sigwait, blocked everywhere else.
#include "testkit/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>

namespace testkit::interrupt {
namespace {

// What the watching thread waits for and whom it tells; set before it starts.
sigset_t watched;
void (*handler)(int kind) = nullptr;
// The watching thread, once started, and whether stop_watching() woke it.
pthread_t watcher;
bool watching = false;
std::atomic<bool> stopping{false};

// timeout and `kill -- -PGID` signal the process and then its group, so
// one request arrives twice within moments; a person's second Ctrl-C comes a
// good while after the first. (macOS has no sigwaitinfo to tell senders
// apart, so the time alone tells.)
constexpr auto one_request = std::chrono::milliseconds(100);

void* wait_for_signals(void*) noexcept {
    int first = 0;
    std::chrono::steady_clock::time_point first_at;
    while (true) {
        int signal = 0;
        if (::sigwait(&watched, &signal) != 0) continue;
        if (stopping) return nullptr;
        const auto now = std::chrono::steady_clock::now();
        if (first != 0) {
            if (signal == first && now - first_at < one_request) continue;
            end_process(signal);
        }
        first = signal;
        first_at = now;
        handler(signal);
    }
}

// Starts wait_for_signals on a thread of its own, which waits for as long as
// the process watches. pthreads, not std::thread, so that a failure is an
// error code rather than an exception. Returns pthreads' error, 0 when
// started.
int start_waiting() noexcept {
    const int error = ::pthread_create(&watcher, nullptr, &wait_for_signals, nullptr);
    watching = error == 0;
    return error;
}

// The first signal watched; 0 for none.
int first_watched() noexcept {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&watched, signal) == 1) return signal;
    }
    return 0;
}

}  // namespace

std::optional<WatchFailure> watch(void (*on_interrupt)(int kind)) noexcept {
    sigemptyset(&watched);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A shell starts background jobs with SIGINT ignored, and nohup
        // SIGHUP: what the caller chose not to hear stays unheard.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&watched, signal);
    }
    handler = on_interrupt;
    sigset_t previous;
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &watched, &previous)) {
        return WatchFailure{"block the interrupt signals", {error, std::generic_category()}};
    }
    // With every signal ignored there is nothing to wait for.
    if (first_watched() == 0) return std::nullopt;
    if (const int error = start_waiting()) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return WatchFailure{"start the thread that waits for the interrupt signals", {error, std::generic_category()}};
    }
    return std::nullopt;
}

void stop_watching() noexcept {
    if (!watching) return;
    // Woken by a signal it waits for, sent to it alone, the thread sees the
    // flag and returns.
    stopping = true;
    if (::pthread_kill(watcher, first_watched()) == 0) ::pthread_join(watcher, nullptr);
    watching = false;
    ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

void end_process(int kind) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(kind, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, kind);
    // raise() aims at the calling thread, the one place it is unblocked now.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(kind);
    ::_exit(128 + kind);
}

std::string name(int kind) {
    switch (kind) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(kind);
    }
}

}  // namespace testkit::interrupt
