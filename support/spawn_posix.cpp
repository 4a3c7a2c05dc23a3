// POSIX half of spawn.hpp: pipes, posix_spawn (with a clone fast path on Linux) and waitpid; ordering and threads live in command.cpp.
// Each SUPPORT_HAVE_ call is found by NewAlarmIntake.cmake; without it the portable POSIX code runs.

#include "support/spawn.hpp"

#include "support/environment.hpp"
#include "support/posix_args.hpp"
#include "support/this_process.hpp"
#include "support/thread_sanitizer.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if SUPPORT_HAVE_SUBREAPER
#include <sys/prctl.h>
#endif
#if SUPPORT_HAVE_PIDFD || SUPPORT_HAVE_CLONE_START
#include <sys/syscall.h>
#endif
#include <unistd.h>

namespace support::spawn {
namespace {

std::mutex spawn_mutex;

// spawn.hpp keeps descriptors and process ids as std::intptr_t; these are
// the one way out (in, an int converts by itself).
int fd_of(std::intptr_t native) {
    return static_cast<int>(native);
}

int fd_of(const PipeEnd& end) {
    return fd_of(end.native());
}

pid_t pid_of(std::intptr_t native) {
    return static_cast<pid_t>(native);
}

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    PipeEnd read;
    PipeEnd write;
};

// Keeps a pipe end off descriptors 0 to 2: when the test process runs with a
// standard stream closed, pipe2 hands those out, and a dup2 onto the same
// number would leave close-on-exec set in the child.
int above_standard_streams(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    if (moved < 0) throw_errno(error, "move pipe descriptor");
    return moved;
}

#if SUPPORT_HAVE_PIPE2
constexpr bool atomic_cloexec = true;
#else
constexpr bool atomic_cloexec = false;
#endif

// A close-on-exec pipe with both ends off the standard streams. Without
// pipe2 the flag is set a call after the pipe is made: the caller then holds
// spawn_mutex, so that no child started meanwhile inherits the ends.
Pipe cloexec_pipe() {
    int fds[2];
#if SUPPORT_HAVE_PIPE2
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "create pipe");
    Pipe pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
#else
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

// The pipes of a child's three standard streams, made inside the spawn
// lock's scope: on every way out of it the child's ends are closed before
// another thread may spawn.
struct StreamPipes {
    Pipe in = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();

    // Once the child `pid` holds its own copies: closes the child's ends here
    // and hands the parent's to the Child.
    Child hand_over(pid_t pid, bool own_group) {
        in.read.close();
        out.write.close();
        err.write.close();
        return Child(pid, own_group ? pid : PipeEnd::invalid, std::move(in.write), std::move(out.read),
                     std::move(err.read));
    }
};

class FileActions {
public:
    FileActions() {
        if (const int rc = ::posix_spawn_file_actions_init(&actions_)) throw_errno(rc, "posix_spawn_file_actions_init");
    }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void dup2(const PipeEnd& end, int target) {
        const int rc = ::posix_spawn_file_actions_adddup2(&actions_, fd_of(end), target);
        if (rc != 0) throw_errno(rc, "posix_spawn_file_actions_adddup2");
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The child starts with every signal at its default disposition and none
// blocked, whatever the test process or its worker thread had.
class Attributes {
public:
    explicit Attributes(bool own_group) {
        if (const int rc = ::posix_spawnattr_init(&attr_)) throw_errno(rc, "posix_spawnattr_init");
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_group) {
            ::posix_spawnattr_setpgroup(&attr_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        ::posix_spawnattr_setflags(&attr_, flags);
    }
    ~Attributes() { ::posix_spawnattr_destroy(&attr_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// With SIGCHLD ignored the kernel reaps children itself and waitpid can only
// fail, losing every exit code; a parent may hand that disposition down.
// Checked at every start, as one system call costs nothing beside a spawn.
void restore_sigchld() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        ::signal(SIGCHLD, SIG_DFL);
    }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

ExitStatus decode_status(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return ExitStatus{static_cast<std::uint32_t>(128 + signal), signal};
    }
    return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(status)), 0};
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw_errno(errno, "wait for process " + std::to_string(pid));
    }
    return decode_status(status);
}

// Waits until `fd` is ready for `events` or `stop` is raised; false for the latter.
bool ready_unless_stopped(int fd, short events, const Interrupt& stop) {
    pollfd fds[2] = {{fd, events, 0}, {fd_of(stop.native()), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return fds[1].revents == 0;
}

// Waits until `fd` has data, or an error to report; false once it has ended
// with nothing to read, or `stop` was raised.
bool has_data(int fd, const Interrupt* stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop != nullptr ? fd_of(stop->native()) : -1, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return fds[1].revents == 0 && fds[0].revents != POLLHUP;
}

// A descriptor that becomes readable once `pid` has ended, where the kernel
// offers one (Linux 5.3 and later); else none.
PipeEnd process_descriptor(pid_t pid) {
#if SUPPORT_HAVE_PIDFD
    return PipeEnd(::syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    return PipeEnd();
#endif
}

// Orphans of the children's descendants are handed to this process instead
// of to init, so that one which left its process group (setsid) is still
// found below this process when its run is ended. Linux only; elsewhere such
// a descendant escapes, as the README says.
void adopt_orphans() {
#if SUPPORT_HAVE_SUBREAPER
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
#endif
}

#if SUPPORT_HAVE_PROC

std::string proc_path(pid_t pid) {
    std::string path = "/proc/";
    return path.append(std::to_string(pid));
}

// The children of `pid`, from its threads' lists in /proc; none where there
// is no /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc_path(pid) + "/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

// Whether `pid` holds an end of the pipe with inode `pipe`.
bool holds_pipe(pid_t pid, ino_t pipe) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(proc_path(pid) + "/fd", error)) {
        struct stat info;
        if (::stat(fd.path().c_str(), &info) == 0 && S_ISFIFO(info.st_mode) && info.st_ino == pipe) return true;
    }
    return false;
}

// What /proc/PID/stat says after the command name: "STATE PPID PGRP ...";
// empty once the process is gone.
std::string status_fields(pid_t pid) {
    std::ifstream stat(proc_path(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses; it ends at the last ')'.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2);
}

// Whether `pid` has stopped, or is gone.
bool stopped(pid_t pid) {
    const std::string fields = status_fields(pid);
    return fields.empty() || fields[0] == 'T' || fields[0] == 'Z' || fields[0] == 'X';
}

// Whether `pid` is in process group `group`.
bool in_group(pid_t pid, pid_t group) {
    std::istringstream fields(status_fields(pid));
    std::string state;
    pid_t parent = 0;
    pid_t its_group = 0;
    return static_cast<bool>(fields >> state >> parent >> its_group) && its_group == group;
}

// Ends process group `group` and every process in the trees below `roots`,
// which may hold `child`, left to its own wait.
// Each of those is stopped before its children are read, so none can start
// another meanwhile, and a stopped parent cannot reap a child, so no listed
// id is reused before the kill. Returns once every one of them has ended.
void end_trees(pid_t group, std::vector<pid_t> roots, pid_t child) {
    std::vector<pid_t> found;
    std::vector<PipeEnd> ended;  // readable once their process has ended
    while (!roots.empty()) {
        const pid_t pid = roots.back();
        roots.pop_back();
        if (std::find(found.begin(), found.end(), pid) != found.end() || ::kill(pid, SIGSTOP) != 0) continue;
        found.push_back(pid);
        if (PipeEnd descriptor = process_descriptor(pid)) ended.push_back(std::move(descriptor));
        while (!stopped(pid)) ::sched_yield();
        for (const pid_t child : children_of(pid)) roots.push_back(child);
    }
    ::kill(-group, SIGKILL);
    for (const pid_t pid : found) ::kill(pid, SIGKILL);
    for (const PipeEnd& pidfd : ended) {
        pollfd gone{fd_of(pidfd), POLLIN, 0};
        while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
        }
    }
    // A process ends after handing its children on, so each one found is now
    // an orphan adopted here, waiting to be reaped; `child` is left to its
    // own wait.
    for (const pid_t pid : found) {
        if (pid != child) ::waitpid(pid, nullptr, WNOHANG);
    }
}

// Ends process group `group` and every process found below this one that
// belongs to the run: in the group, or holding one of `pipes`.
void end_run(pid_t group, const std::vector<ino_t>& pipes) {
    std::vector<pid_t> roots;
    for (const pid_t child : children_of(::getpid())) {
        const bool holds =
            std::any_of(pipes.begin(), pipes.end(), [child](ino_t pipe) { return holds_pipe(child, pipe); });
        if (holds || in_group(child, group)) roots.push_back(child);
    }
    end_trees(group, std::move(roots), group);
}
#else
// Without /proc no tree can be read: the group is all that is ended.
void end_run(pid_t group, const std::vector<ino_t>&) {
    ::kill(-group, SIGKILL);
}
#endif

// The Linux fast path of start(): a child that shares the parent's memory,
// as posix_spawn's does, but that the parent does not wait for until it has
// executed its program. posix_spawn returns only then, which on a loaded
// machine keeps the spawn lock held for half a millisecond; this returns as
// soon as the child exists, with its own copies of the descriptors, so the
// lock is released once the parent has closed its copies of the child's ends.
// Whether the program started is read afterwards from a close-on-exec pipe.
//
// Until execve the child runs on its own small stack in the parent's memory,
// beside the parent's threads. So it only makes raw system calls: no libc
// function, nothing that writes errno (which would be the calling thread's),
// no memory allocation. The parent blocks every signal before the clone, so
// no handler of the parent can run in the child before the child has set
// every disposition to the default.
//
// ThreadSanitizer takes every clone for a fork and resets its own state in
// the child, which here is the parent's memory: under it, posix_spawn stays.
#if SUPPORT_HAVE_CLONE_START && !defined(SUPPORT_THREAD_SANITIZER)
constexpr bool has_fast_path = true;

// Sanitizers must not instrument what the child runs: their runtime state
// belongs to the parent's threads.
#define SUPPORT_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

SUPPORT_CHILD_CODE __attribute__((always_inline)) inline long raw_syscall(long number, long a = 0, long b = 0,
                                                                          long c = 0, long d = 0) noexcept {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
#else
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

// What the child needs, prepared by the parent; read-only in the child.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int in;
    int out;
    int err;
    int report;  // write end of the close-on-exec pipe that carries a failure
    bool own_group;
};

// The kernel's struct sigaction with every field zero: SIG_DFL, no flags,
// an empty mask; larger than any architecture's layout. Constant data, so
// the child need not build it.
constexpr unsigned long default_action[8] = {};

SUPPORT_CHILD_CODE int child_main(void* argument) noexcept {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
    constexpr long mask_size = 8;  // the kernel's sigset_t: 64 signals
    for (long signal = 1; signal <= 64; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        raw_syscall(SYS_rt_sigaction, signal, reinterpret_cast<long>(default_action), 0, mask_size);
    }
    long failed = 0;
    if (plan.own_group) failed = raw_syscall(SYS_setpgid, 0, 0);
    if (failed == 0) failed = raw_syscall(SYS_dup3, plan.in, 0, 0);
    if (failed >= 0) failed = raw_syscall(SYS_dup3, plan.out, 1, 0);
    if (failed >= 0) failed = raw_syscall(SYS_dup3, plan.err, 2, 0);
    if (failed >= 0) {
        const unsigned long none = 0;
        raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, mask_size);
        failed = raw_syscall(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
                             reinterpret_cast<long>(plan.envp));
    }
    const int error = static_cast<int>(-failed);
    raw_syscall(SYS_write, plan.report, reinterpret_cast<long>(&error), sizeof error);
    raw_syscall(SYS_exit_group, 127);
    return 127;
}

// Blocks every signal in the calling thread while alive.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Starts the child as the fast path does; its ends of the pipes and its
// report end are closed here. Returns the pid, or throws.
pid_t clone_child(const ChildPlan& plan, char* stack_top, const std::string& program) {
    const AllSignalsBlocked blocked;
    const int pid = ::clone(child_main, stack_top, CLONE_VM | SIGCHLD, const_cast<ChildPlan*>(&plan));
    if (pid < 0) throw_errno(errno, "start " + program);
    return pid;
}

Child start_cloned(const Request& request, const std::vector<char*>& argv, const std::vector<char*>& envp) {
    // The child's stack, and the plan it reads, stay until it has executed
    // its program or ended: the child below is destroyed, and so reaped,
    // before them on every way out.
    constexpr std::size_t stack_size = 64 * 1024;
    const std::unique_ptr<char[]> stack(new char[stack_size]);
    char* const stack_top =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(stack.get()) + stack_size) & ~std::uintptr_t{15});
    ChildPlan plan{argv[0], argv.data(), envp.data(), -1, -1, -1, -1, request.own_group};
    const std::string program = request.program.string();

    PipeEnd report;
    Child child = [&] {
        // As in start(): the pipes live inside the lock's scope.
        const std::lock_guard lock(spawn_mutex);
        restore_sigchld();
        StreamPipes pipes;
        Pipe report_pipe = cloexec_pipe();
        plan.in = fd_of(pipes.in.read);
        plan.out = fd_of(pipes.out.write);
        plan.err = fd_of(pipes.err.write);
        plan.report = fd_of(report_pipe.write);
        const pid_t pid = clone_child(plan, stack_top, program);
        report_pipe.write.close();
        report = std::move(report_pipe.read);
        return pipes.hand_over(pid, request.own_group);
    }();
    // End of file once execve has closed the child's copy: the program runs.
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(fd_of(report), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == 0) return child;
    if (got < 0) error = errno;
    // The child's destructor closes the pipes and reaps it.
    throw_errno(error, "start " + program);
}
#else
constexpr bool has_fast_path = false;

Child start_cloned(const Request&, const std::vector<char*>&, const std::vector<char*>&) {
    throw std::logic_error("no fast path to start a child on this system");
}
#endif

}  // namespace

void PipeEnd::close() noexcept {
    if (native_ != invalid) ::close(fd_of(std::exchange(native_, invalid)));
}

Child::~Child() {
    if (process_ == PipeEnd::invalid) return;
    in.close();
    out.close();
    err.close();
    int status = 0;
    while (::waitpid(pid_of(process_), &status, 0) < 0 && errno == EINTR) {
    }
}

ExitStatus Child::wait() {
    const ExitStatus status = wait_for(pid_of(process_));
    process_ = PipeEnd::invalid;
    return status;
}

std::optional<ExitStatus> Child::wait_until(std::chrono::steady_clock::time_point deadline) {
    const pid_t pid = pid_of(process_);
    // A pidfd becomes readable when the child ends, so poll can wait for that
    // with a limit; systems without one get a short sleep instead.
    const PipeEnd ended_end = process_descriptor(pid);
    const int pidfd = fd_of(ended_end);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done < 0 && errno != EINTR) throw_errno(errno, "wait for process " + std::to_string(pid));
        if (done == pid) {
            process_ = PipeEnd::invalid;
            return decode_status(status);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), pidfd >= 0 ? 60000 : 5));
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            ::poll(&ended, 1, timeout);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
    }
}

void Child::terminate() noexcept {
    if (group_ == PipeEnd::invalid) return;
    const pid_t group = pid_of(group_);
    // Found among this process's children: the child itself, until it is
    // reaped, and the orphans of its run, which hold its pipes; what left
    // the group is below one of them. Only fields that stay as they are
    // while the child is waited for are read, as another thread may end it.
    try {
        std::vector<ino_t> pipes;
        for (const PipeEnd* end : {&out, &err}) {
            struct stat pipe;
            if (*end && ::fstat(fd_of(*end), &pipe) == 0) pipes.push_back(pipe.st_ino);
        }
        end_run(group, pipes);
    } catch (...) {
        // Out of memory: the group at least is ended. Its id is not reused
        // while anything is in it, even after the child was reaped.
        ::kill(-group, SIGKILL);
    }
}

Interrupt::Interrupt() {
    std::unique_lock lock(spawn_mutex, std::defer_lock);
    if (!atomic_cloexec) lock.lock();
    Pipe pipe = cloexec_pipe();
    wait_ = std::move(pipe.read);
    raise_ = std::move(pipe.write);
}

// Closing the write end makes the read end readable for every poller at once.
void Interrupt::raise() noexcept {
    raise_.close();
}

std::string shown_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return posix_command_line(program.string(), args);
}

Child start(const Request& request) {
    std::vector<std::string> arg_strings;
    arg_strings.reserve(request.args.size() + 1);
    arg_strings.push_back(request.program.string());
    arg_strings.insert(arg_strings.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_strings = merge_environment(environment_entries(), request.overrides);
    const std::vector<char*> argv = pointers(arg_strings);
    const std::vector<char*> envp = pointers(env_strings);
    if (request.own_group) adopt_orphans();
    if (has_fast_path) return start_cloned(request, argv, envp);
    const Attributes attributes(request.own_group);

    // The pipes are declared inside the lock's scope, so on every way out
    // the child's ends are closed before another thread may spawn.
    const std::lock_guard lock(spawn_mutex);
    restore_sigchld();
    StreamPipes pipes;
    FileActions actions;
    actions.dup2(pipes.in.read, 0);
    actions.dup2(pipes.out.write, 1);
    actions.dup2(pipes.err.write, 2);
    // The program's path as given, a relative one from the working
    // directory: never a PATH search, which could start another program.
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, arg_strings[0].c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    if (rc != 0) throw_errno(rc, "start " + request.program.string());
    return pipes.hand_over(pid, request.own_group);
}

void write_all(const PipeEnd& end, std::string_view bytes, const Interrupt* stop) noexcept {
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
    if (stop != nullptr) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && stop != nullptr && ready_unless_stopped(fd, POLLOUT, *stop)) continue;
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

bool read_all(const PipeEnd& end, Bytes& into, const Interrupt* stop) {
    // A pipe hands out at most its size per read; asking for that much keeps
    // the number of reads, and of checks for room, at its least.
    constexpr std::size_t chunk = 64 * 1024;
    const int fd = fd_of(end);
    into.clear();
    // Most streams stay empty; a buffer is only made once there is something
    // to read, so those cost no mapping.
    if (into.capacity() == 0 && !has_data(fd, stop)) return true;
    while (true) {
        const std::span<char> room = into.read_room(chunk);
        if (stop != nullptr && !ready_unless_stopped(fd, POLLIN, *stop)) return true;
        const ssize_t got = ::read(fd, room.data(), room.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            into.clear();
            return false;
        }
        if (got == 0) return true;
        into.commit(static_cast<std::size_t>(got));
    }
}

}  // namespace support::spawn
