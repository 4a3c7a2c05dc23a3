// POSIX half of broken_pipe.hpp: SIGPIPE turned into an EPIPE write error for the run.
#include "testkit/broken_pipe.hpp"

#include <signal.h>

namespace testkit::broken_pipe {

// A handler or an ignore that the program chose is left alone; only the
// default action, which would end the process, is replaced.
bool fail_writes() noexcept {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Restoring is safe after a failed write too: glibc drops the bytes a failed
// flush could not write, so exit has nothing left to write into the pipe.
void restore() noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(SIGPIPE, &default_action, nullptr);
}

}  // namespace testkit::broken_pipe
