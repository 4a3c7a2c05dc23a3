#pragma once

// Writes to a pipe whose reader has gone, made to fail with an error rather
// than end the process. broken_pipe_posix.cpp and broken_pipe_win32.cpp
// implement the seam; the guard below holds no platform state.

namespace testkit {

namespace broken_pipe {

// Makes such a write fail with an error from now on: on POSIX it ignores
// SIGPIPE when SIGPIPE has its default action; elsewhere it does nothing.
// Returns whether it changed anything. Process-wide: use on one thread.
bool fail_writes() noexcept;

// Gives SIGPIPE its default action back after fail_writes() changed it.
void restore() noexcept;

}  // namespace broken_pipe

// While alive, a write to a pipe whose reader has gone fails with an error
// instead of ending the process, as broken_pipe::fail_writes() arranges;
// what that changed is undone on destruction. Use on one thread.
class BrokenPipeAsError {
public:
    BrokenPipeAsError() noexcept : changed_(broken_pipe::fail_writes()) {}
    ~BrokenPipeAsError() {
        if (changed_) broken_pipe::restore();
    }
    BrokenPipeAsError(const BrokenPipeAsError&) = delete;
    BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

private:
    bool changed_;
};

}  // namespace testkit
