// POSIX half of interrupt.hpp: a thread of its own takes the signals in sigwait, blocked everywhere else.
#include "testkit/interrupt.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace testkit::interrupt {

void watch(void (*on_interrupt)(int kind)) {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A shell starts background jobs with SIGINT ignored, and nohup
        // SIGHUP: what the caller chose not to hear stays unheard.
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&watched, signal);
    }
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &watched, nullptr)) {
        throw std::system_error(error, std::generic_category(), "block the interrupt signals");
    }
    // Detached: it waits for as long as the process lives, and the process
    // may end at any point of its loop.
    std::thread([watched, on_interrupt] {
        bool first = true;
        while (true) {
            int signal = 0;
            if (::sigwait(&watched, &signal) != 0) continue;
            if (!first) end_process(signal);
            first = false;
            on_interrupt(signal);
        }
    }).detach();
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
