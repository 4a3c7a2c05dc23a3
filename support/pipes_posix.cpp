// POSIX pipes: made close-on-exec and off the standard streams, written and
// read until they end or a StopSignal is raised. Only portable POSIX calls,
// and Linux's larger pipes where NewAlarmIntakeFeatures.cmake finds them.

#include "support/spawn_posix.hpp"

#include <cerrno>
#include <csignal>
#include <new>
#include <optional>
#include <span>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace support::spawn {
namespace posix {

std::mutex spawn_mutex;

void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

namespace {

// A pipe for one of a child's standard streams: larger than the default
// where the system allows.
Pipe make_pipe() {
    Pipe pipe = cloexec_pipe();
#if SUPPORT_HAVE_PIPE_SIZE
    // Linux only; elsewhere, and where the kernel refuses, the default size stays.
    constexpr int pipe_size = 64 * 1024;
    ::fcntl(fd_of(pipe.write), F_SETPIPE_SZ, pipe_size);
#endif
    return pipe;
}

// Waits until `fd` is ready for `events` or `stop` is raised: the events
// that came for `fd`, none for the latter.
short ready_unless_stopped(int fd, short events, const StopSignal& stop) {
    pollfd fds[2] = {{fd, events, 0}, {fd_of(stop.native()), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return fds[1].revents == 0 ? fds[0].revents : 0;
}

}  // namespace

// A dup2 onto a descriptor's own number would leave close-on-exec set in
// the child.
int above_standard_streams(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    if (moved < 0) throw_errno(error, "move descriptor");
    return moved;
}

Pipe cloexec_pipe() {
    int fds[2];
#if SUPPORT_HAVE_PIPE2
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "create pipe");
    Pipe pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
#else
    // The flag is set a call after the pipe is made: the caller holds
    // spawn_mutex, so that no child started meanwhile inherits the ends.
    if (::pipe(fds) != 0) throw_errno(errno, "create pipe");
    Pipe pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
    for (const int fd : fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) throw_errno(errno, "make pipe close-on-exec");
    }
#endif
    pipe.read = PipeEnd(above_standard_streams(fd_of(pipe.read.release())));
    pipe.write = PipeEnd(above_standard_streams(fd_of(pipe.write.release())));
    return pipe;
}

StreamPipes::StreamPipes() : in(make_pipe()), out(make_pipe()), err(make_pipe()) {}

void restore_sigchld() {
    // Checked at every start, as one system call costs nothing beside a spawn.
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        ::signal(SIGCHLD, SIG_DFL);
    }
}

}  // namespace posix

using posix::fd_of;

void PipeEnd::close() noexcept {
    if (native_ != invalid) ::close(fd_of(std::exchange(native_, invalid)));
}

StopSignal::StopSignal() {
#if !SUPPORT_HAVE_PIPE2
    const std::lock_guard lock(posix::spawn_mutex);
#endif
    posix::Pipe pipe = posix::cloexec_pipe();
    wait_ = std::move(pipe.read);
    raise_ = std::move(pipe.write);
}

// Closing the write end makes the read end readable for every poller at once.
void StopSignal::raise() noexcept {
    raise_.close();
}

void write_all(const PipeEnd& end, std::string_view bytes, const StopSignal& stop) noexcept {
    // A child that exits without reading makes write fail with EPIPE and
    // raise SIGPIPE; blocked in this thread only, the signal stays pending
    // here and is taken back, leaving the process's dispositions alone.
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    const int fd = fd_of(end);
    // Only a write that cannot block can be given up when `stop` is raised.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && posix::ready_unless_stopped(fd, POLLOUT, stop) != 0) continue;
            if (errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
                // sigwait returns at once for a pending signal; macOS has no
                // sigtimedwait to poll with.
                sigset_t pending;
                int taken = 0;
                if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) ::sigwait(&pipe_only, &taken);
            }
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReadEnd read_all(const PipeEnd& end, Bytes& into, const StopSignal& stop, const AfterExit& after) noexcept {
    // A pipe hands out at most its size per read; asking for that much keeps
    // the number of reads, and of checks for room, at its least.
    constexpr std::size_t chunk = 64 * 1024;
    const int fd = fd_of(end);
    into.clear();
    std::optional<std::size_t> at_exit;
    while (true) {
        // Waiting here rather than in read() lets `stop` end the wait. Most
        // streams stay empty: a buffer is only made once there is something
        // to read, so those cost no memory.
        const short ready = posix::ready_unless_stopped(fd, POLLIN, stop);
        if (ready == 0 || (ready == POLLHUP && into.capacity() == 0)) return ReadEnd::ended;
        std::span<char> room;
        try {
            room = into.read_room(chunk);
        } catch (const std::bad_alloc&) {
            return ReadEnd::out_of_memory;
        }
        const ssize_t got = ::read(fd, room.data(), room.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            into.clear();
            return ReadEnd::failed;
        }
        if (got == 0) return ReadEnd::ended;
        into.commit(static_cast<std::size_t>(got));
        if (after_exit_exceeded(after, at_exit, into.size())) return ReadEnd::bounded;
    }
}

}  // namespace support::spawn
