// POSIX half of broken_pipe.hpp: SIGPIPE turned into an EPIPE write error for the run.
#include "testkit/broken_pipe.hpp"

#include <signal.h>

namespace testkit {

// A handler or an ignore that the program chose is left alone; only the
// default action, which would end the process, is replaced.
BrokenPipeAsError::BrokenPipeAsError() noexcept {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    changed_ = sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

// Restoring is safe after a failed write too: glibc drops the bytes a failed
// flush could not write, so exit has nothing left to write into the pipe.
BrokenPipeAsError::~BrokenPipeAsError() {
    if (!changed_) {
        return;
    }
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    sigemptyset(&restore.sa_mask);
    sigaction(SIGPIPE, &restore, nullptr);
}

}  // namespace testkit
