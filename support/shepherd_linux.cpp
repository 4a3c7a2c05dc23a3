// The shepherd of keeper_linux.hpp: an ordinary single-threaded process,
// forked by the keeper, that is the subreaper of one run at a time. It
// starts the child, reports on it to the program over its link, and ends
// whatever of the run is left when asked or when the program is gone.

#include "support/keeper_linux.hpp"

#include "support/spawn_posix.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support::keeper {
namespace {

using spawn::PipeEnd;
using spawn::posix::fd_of;

// Whether posix_spawn here reports a program that cannot be executed. The
// C library learns it through memory it shares with the child until execve;
// valgrind and qemu's user mode run that child as a fork, so the error
// stays in the child's copy and the start looks good. Found by the keeper
// before it makes a shepherd, so that each is forked knowing.
bool spawn_tells_failures = false;

bool probe_spawn_failures() {
    char none[] = "";
    char* const argv[] = {none, nullptr};
    char* const envp[] = {nullptr};
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = 0;
    const int error = spawn::posix::spawn_in_own_group(argv, envp, null, null, null, pid, "");
    ::close(null);
    if (error == 0) ::waitpid(pid, nullptr, 0);
    return error != 0;
}

// The start where posix_spawn cannot tell a failure: a fork of this
// single-threaded process, which reports a failed execve through a pipe
// that a working one closes.
int spawn_by_fork(char* const* argv, char* const* envp, int in, int out, int err, pid_t& pid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        sigset_t none;
        sigemptyset(&none);
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = ::setpgid(0, 0) == 0 ? 0 : errno;
        if (error == 0 && (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)) error = errno;
        if (error == 0) ::execve(argv[0], argv, envp);
        error = error != 0 ? error : errno;
        // A pipe takes a write this small whole.
        static_cast<void>(::write(report[1], &error, sizeof error));
        ::_exit(127);
    }
    const int forked = pid < 0 ? errno : 0;
    ::close(report[1]);
    int error = 0;
    const bool failed = pid > 0 && read_whole(report[0], &error, sizeof error);
    ::close(report[0]);
    if (forked != 0) return forked;
    if (failed) ::waitpid(pid, nullptr, 0);
    return failed ? error : 0;
}

class ShepherdProcess {
public:
    explicit ShepherdProcess(int link) : link_(link) {}

    [[noreturn]] void serve() {
        ::prctl(PR_SET_NAME, "intake-shepherd");
        take_child_signal();
        refused_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : errno;
        const bool lists = ::access(("/proc/" + std::to_string(::getpid()) + "/task").c_str(), R_OK) == 0;
        tell(link_, Kind::hello, refused_, lists ? 1 : 0);
        try {
            while (run_next()) {
            }
        } catch (...) {
            // Out of memory: the keeper takes this for a lost shepherd and
            // ends what the run left.
            ::_exit(70);
        }
        ::_exit(0);
    }

private:
    // Serves one request; false once the program is gone or done with this shepherd.
    bool run_next() {
        RequestHead head;
        PipeEnd fds[4];
        if (receive_with_fds(link_, &head, sizeof head, fds, 4) != 4 || head.mark != 'R') return false;
        std::string strings(head.bytes, '\0');
        if (!read_whole(link_, strings.data(), strings.size())) return false;
        std::vector<char*> pointers;
        for (std::size_t at = 0; at < strings.size(); at += std::strlen(strings.data() + at) + 1) {
            pointers.push_back(strings.data() + at);
            if (pointers.size() == head.args) pointers.push_back(nullptr);
        }
        if (pointers.size() != head.args + head.entries + 1) return false;
        pointers.push_back(nullptr);
        pid_t child = 0;
        int error = ::fchdir(fd_of(fds[3])) == 0 ? 0 : errno;
        if (error == 0) {
            char* const* const env = pointers.data() + head.args + 1;
            error = spawn_tells_failures
                        ? spawn::posix::spawn_in_own_group(pointers.data(), env, fd_of(fds[0]), fd_of(fds[1]),
                                                           fd_of(fds[2]), child)
                        : spawn_by_fork(pointers.data(), env, fd_of(fds[0]), fd_of(fds[1]), fd_of(fds[2]), child);
        }
        for (PipeEnd& fd : fds) fd.close();
        if (error != 0) {
            tell(link_, Kind::start_failed, error);
            tell(link_, Kind::done);
            return true;
        }
        tell(link_, Kind::started, 0, child);
        return hold(child);
    }

    // Holds the run of `child` until nothing of it is left or it is ended.
    bool hold(pid_t child) {
        bool exited = false;
        bool stop_told = false;
        sigset_t child_signal;
        sigemptyset(&child_signal);
        while (true) {
            // The child's exit and the news that nothing of the run is left
            // go out in one write, so that the program reads them at once.
            Record news[2];
            std::size_t count = 0;
            bool done = false;
            while (true) {
                int status = 0;
                const pid_t pid = ::waitpid(-1, &status, WNOHANG | WUNTRACED | __WALL);
                if (pid == child && WIFSTOPPED(status)) {
                    const int signal = WSTOPSIG(status);
                    if ((signal == SIGTTIN || signal == SIGTTOU) && !stop_told) tell(link_, Kind::stopped, signal);
                    stop_told = stop_told || signal == SIGTTIN || signal == SIGTTOU;
                } else if (pid == child) {
                    exited = true;
                    news[count++] = Record{Kind::exited, status, child, {}};
                }
                if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
                // Where this is no subreaper, what left the child is not
                // among its children: the run is over only once the child's
                // group, which the end can reach, is empty too. Its id is not
                // reused while a process is in it.
                done = pid < 0 && errno == ECHILD && exited && (refused_ == 0 || ::kill(-child, 0) != 0);
                break;
            }
            if (done) news[count++] = Record{Kind::done, 0, 0, {}};
            if (count > 0) write_whole(link_, news, count * sizeof(Record));
            if (done) return true;
            pollfd ready{link_, POLLIN, 0};
            if (::ppoll(&ready, 1, nullptr, &child_signal) <= 0 || ready.revents == 0) continue;
            char command = 0;
            const bool here = ::read(link_, &command, 1) == 1;
            end(child, exited);
            return here;
        }
    }

    void end(pid_t child, bool exited) {
        // Where this is no subreaper, the child's group is what can be
        // reached of what left the tree. Its id is not reused while the
        // child is unreaped or a process is in the group.
        if (!exited || refused_ != 0) {
            // Named as a group, whose members this cannot list, once the child is done.
            const bool group = exited && ::kill(-child, 0) == 0;
            if (group) tell(link_, Kind::ended, group_ended, child);
            ::kill(-child, SIGKILL);
            // What was killed there is gone before the run is over. Its
            // parent, not this process, reaps it: only a look tells.
            const auto give_up = Clock::now() + end_patience;
            const timespec pause{0, 1000 * 1000};
            while (group && ::kill(-child, 0) == 0 && Clock::now() < give_up) ::nanosleep(&pause, nullptr);
        }
        const TreeEnd end = end_tree({}, exited ? 0 : child, Clock::now() + end_patience, [&](pid_t pid, int status) {
            if (pid == child) tell(link_, Kind::exited, status, child);
        });
        tell_end(link_, end);
        tell(link_, Kind::done);
    }

    const int link_;
    int refused_ = 0;
};

}  // namespace

void learn_how_starts_fail() {
    spawn_tells_failures = probe_spawn_failures();
}

void serve_as_shepherd(int link) {
    ShepherdProcess(link).serve();
}

}  // namespace support::keeper
