#pragma once

namespace testkit {

// While alive, a write to a pipe whose reader has gone fails with an error
// instead of ending the process with a signal. On POSIX it ignores SIGPIPE
// when SIGPIPE has its default action, and restores that action on
// destruction; elsewhere it does nothing. Process-wide: use on one thread.
class BrokenPipeAsError {
public:
    BrokenPipeAsError() noexcept;
    ~BrokenPipeAsError();
    BrokenPipeAsError(const BrokenPipeAsError&) = delete;
    BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

private:
    bool changed_ = false;
};

}  // namespace testkit
