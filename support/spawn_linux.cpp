// Linux start of the POSIX half of spawn.hpp: each child runs below a
// shepherd, a process of this library's own that is the subreaper of
// everything the child starts, reports the child's exit, and ends all of it
// when asked. Linux only, for x86-64 and AArch64: raw system calls, /proc.
//
// Why a shepherd: a descendant that leaves the child's process group, forks
// twice or closes its streams escapes every other way of finding it. An
// orphan is handed to its nearest subreaper, so below the shepherd no
// descendant of the child can leave the shepherd's tree: the shepherd ends
// its own children until it has none, and then nothing of the run is left.
// Each run has a shepherd of its own, so one run's ending never touches
// another's processes, and only the shepherd reaps what it ends, so no
// process id it kills can have been reused.
//
// The shepherd shares the parent's memory where the system allows (a clone
// without a copy of the address space), else it is a fork: valgrind, qemu's
// user mode and some sandboxes refuse the former. Either way it runs only
// raw system calls, never the C library, as it runs beside the parent's
// threads on the calling thread's thread data. Where neither start is
// allowed, the child starts in a process group of its own (spawn_posix.cpp).

#include "support/spawn_posix.hpp"

#include "support/this_process.hpp"
#include "support/thread_sanitizer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support::spawn::posix {
namespace {

// What runs in the shepherd or in the child before execve: no sanitizer
// instrumentation (its runtime state belongs to the parent's threads) and no
// stack protector (its canary lives in thread data that may be gone). No
// call into the C library either, which no attribute can forbid:
// scripts/child-code-check.sh looks for one in the built suites, in every
// function marked with this, which it finds by the mark at the start of the
// line that declares the function's name.
#define SUPPORT_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), no_stack_protector))

SUPPORT_CHILD_CODE __attribute__((always_inline)) inline long raw_syscall(long number, long a = 0, long b = 0,
                                                                          long c = 0, long d = 0, long e = 0,
                                                                          long f = 0) noexcept {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
#else
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    register long x4 asm("x4") = e;
    register long x5 asm("x5") = f;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
    return x0;
#endif
}

// clone(2) that runs `fn(arg)` in the new process on `stack_top` (or on the
// caller's stack, copied, when that is null) and ends it with fn's result,
// as the C library's clone() does, but without writing errno: the negative
// error, or the new process's id.
SUPPORT_CHILD_CODE __attribute__((noinline)) long raw_clone(unsigned long flags, char* stack_top, int (*fn)(void*),
                                                            void* arg) noexcept {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = 0;  // child_tid
    register long r8 asm("r8") = 0;    // tls
    register void* r12 asm("r12") = reinterpret_cast<void*>(fn);
    register void* r13 asm("r13") = arg;
    asm volatile(
        "syscall\n\t"
        "testq %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xorl %%ebp, %%ebp\n\t"
        "movq %%r13, %%rdi\n\t"
        "callq *%%r12\n\t"
        "movl %%eax, %%edi\n\t"
        "movl %[exit], %%eax\n\t"
        "syscall\n\t"
        "hlt\n"
        "1:"
        : "=a"(result)
        : "a"(SYS_clone), "D"(flags), "S"(stack_top), "d"(0L), "r"(r10), "r"(r8), "r"(r12),
          "r"(r13), [exit] "i"(SYS_exit)
        : "rcx", "r11", "memory");
    return result;
#else
    register long x8 asm("x8") = SYS_clone;
    register long x0 asm("x0") = static_cast<long>(flags);
    register char* x1 asm("x1") = stack_top;
    register long x2 asm("x2") = 0;  // parent_tid
    register long x3 asm("x3") = 0;  // tls
    register long x4 asm("x4") = 0;  // child_tid
    register void* x19 asm("x19") = reinterpret_cast<void*>(fn);
    register void* x20 asm("x20") = arg;
    asm volatile(
        "svc 0\n\t"
        "cbnz x0, 1f\n\t"
        "mov x29, xzr\n\t"
        "mov x0, x20\n\t"
        "blr x19\n\t"
        "mov x8, %[exit]\n\t"
        "svc 0\n"
        "1:"
        : "+r"(x0)
        : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x19), "r"(x20), [exit] "i"(SYS_exit)
        : "x30", "memory");
    return x0;
#endif
}

constexpr long mask_size = 8;  // the kernel's sigset_t: 64 signals

// What the shepherd tells the parent, one record at a time.
enum class Kind : std::int32_t {
    holding,       // the shepherd holds the run: every call it needs for that was allowed
    started,       // pid: the child runs its program
    start_failed,  // value: the errno of the failed start
    refused,       // value: the errno of a call the shepherd needs and the system refused
    exited,        // pid, value: the child's wait status
    ended,         // pid, name: a process of the run, other than the child, that was ended
    done,          // nothing of the run is left
};

struct Record {
    Kind kind = Kind::done;
    std::int32_t value = 0;
    std::int64_t pid = 0;
    char name[16] = {};
};

// What the child needs before execve; in the shepherd's memory.
struct ChildPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int in;
    int out;
    int err;
    // The errno of a failed start, written by the child before it ends, in
    // the memory they share; the shepherd reads it once it has reaped the
    // child.
    int error;
    // Or -1: the write end of a close-on-exec pipe that carries that errno
    // too, for a shepherd started as a fork. Under valgrind and qemu's user
    // mode the shepherd's clone of the child runs as a fork, so the child's
    // memory is a copy and what it writes there never reaches the shepherd.
    int report;
};

// What the shepherd needs. Its pointers are read by the child too, until it
// has executed its program.
struct ShepherdPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    int in;
    int out;
    int err;
    int link;  // the shepherd's end of the socket it reports through and is told to end through
    char* child_stack_top;
    const int* inherited;  // descriptors this process was handed without close-on-exec
    int inherited_count;
    bool announce;        // whether to tell the parent it holds the run before it starts the child
    bool report_by_pipe;  // whether a failed start comes through a pipe (ChildPlan::report)
};

// The kernel's struct sigaction with every field zero: SIG_DFL, no flags,
// an empty mask; larger than any architecture's layout. Constant data, so
// the child need not build it.
constexpr unsigned long default_action[8] = {};

// The child starts with the shepherd's dispositions, every one the default
// (reset_dispositions), and every signal blocked until just before execve.
SUPPORT_CHILD_CODE int child_main(void* argument) noexcept {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    long failed = raw_syscall(SYS_setpgid, 0, 0);
    if (failed == 0) failed = raw_syscall(SYS_dup3, plan.in, 0, 0);
    if (failed >= 0) failed = raw_syscall(SYS_dup3, plan.out, 1, 0);
    if (failed >= 0) failed = raw_syscall(SYS_dup3, plan.err, 2, 0);
    if (failed >= 0) {
        const unsigned long none = 0;
        raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, mask_size);
        failed = raw_syscall(SYS_execve, reinterpret_cast<long>(plan.path), reinterpret_cast<long>(plan.argv),
                             reinterpret_cast<long>(plan.envp));
    }
    plan.error = static_cast<int>(-failed);
    if (plan.report >= 0) raw_syscall(SYS_write, plan.report, reinterpret_cast<long>(&plan.error), sizeof plan.error);
    raw_syscall(SYS_exit_group, 127);
    return 127;
}

// Sends `count` records in one write, so that the parent wakes once for them.
SUPPORT_CHILD_CODE void tell_all(int link, const Record* records, long count) noexcept {
    // Blocks while the parent's socket buffer is full; once the parent is
    // gone this fails, and the shepherd goes on ending the run.
    raw_syscall(SYS_write, link, reinterpret_cast<long>(records), count * static_cast<long>(sizeof(Record)));
}

SUPPORT_CHILD_CODE void tell(int link, Kind kind, std::int32_t value = 0, std::int64_t pid = 0) noexcept {
    Record record;
    record.kind = kind;
    record.value = value;
    record.pid = pid;
    tell_all(link, &record, 1);
}

// The mask of signals that a line "NAME:\t<hex>" of /proc's status text
// names, or false when `text` has no such line.
SUPPORT_CHILD_CODE bool status_mask(const char* text, long size, const char* name, unsigned long& mask) noexcept {
    for (long line = 0; line < size;) {
        long at = line;
        const char* wanted = name;
        while (*wanted != '\0' && at < size && text[at] == *wanted) {
            ++at;
            ++wanted;
        }
        if (*wanted == '\0' && at < size && text[at] == ':') {
            ++at;
            while (at < size && (text[at] == '\t' || text[at] == ' ')) ++at;
            mask = 0;
            bool digits = false;
            for (; at < size && text[at] != '\n'; ++at) {
                const char c = text[at];
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0) return false;
                mask = mask << 4 | static_cast<unsigned long>(digit);
                digits = true;
            }
            return digits;
        }
        while (line < size && text[line] != '\n') ++line;
        ++line;
    }
    return false;
}

// Sets back to the default every signal this process catches or ignores, so
// that the child it starts runs its program with the default dispositions
// and no handler of the parent's can run in the child, on memory it shares,
// before execve. The shepherd's dispositions are its own copy of the
// parent's at the clone; /proc names them in one read, where a call for
// each of the 62 signals would take a tenth of a millisecond on a virtual
// machine, before every start. Without /proc every signal is reset.
SUPPORT_CHILD_CODE void reset_dispositions() noexcept {
    unsigned long changed = ~0UL;
    char status[4096];
    const long fd =
        raw_syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/status"), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        long size = 0;
        while (size < static_cast<long>(sizeof status)) {
            const long got = raw_syscall(SYS_read, fd, reinterpret_cast<long>(status + size), sizeof status - size);
            if (got == -EINTR) continue;
            if (got <= 0) break;
            size += got;
        }
        raw_syscall(SYS_close, fd);
        unsigned long ignored = 0;
        unsigned long caught = 0;
        if (status_mask(status, size, "SigIgn", ignored) && status_mask(status, size, "SigCgt", caught)) {
            changed = ignored | caught;
        }
    }
    for (long signal = 1; signal <= 64; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP || ((changed >> (signal - 1)) & 1) == 0) continue;
        raw_syscall(SYS_rt_sigaction, signal, reinterpret_cast<long>(default_action), 0, mask_size);
    }
}

// Closes every descriptor above the standard streams but `kept` (sorted)
// and those of `inherited` that are still not close-on-exec: the shepherd
// never executes a program, so close-on-exec would not close this process's
// others, and it must hold no other run's pipe ends. What this process was
// itself handed to pass on (a make jobserver's descriptors, say) reaches the
// child, as it would through execve. The standard streams stay, so that what
// the shepherd opens is never one of them.
SUPPORT_CHILD_CODE void keep_only(const int* kept, int kept_count, const int* inherited, int inherited_count) noexcept {
    constexpr int most = 4 + 32;
    int keep[most];
    int count = 0;
    for (int i = 0; i < kept_count + inherited_count && count < most; ++i) {
        const int fd = i < kept_count ? kept[i] : inherited[i - kept_count];
        if (i >= kept_count && raw_syscall(SYS_fcntl, fd, F_GETFD) != 0) continue;
        int at = count++;
        for (; at > 0 && keep[at - 1] > fd; --at) keep[at] = keep[at - 1];
        keep[at] = fd;
    }
    unsigned from = 3;
    bool ranges = true;
    for (int i = 0; i <= count; ++i) {
        if (i < count && static_cast<unsigned>(keep[i]) < from) continue;
        if (i < count && static_cast<unsigned>(keep[i]) == from) {
            ++from;
            continue;
        }
        const unsigned to = i < count ? static_cast<unsigned>(keep[i]) - 1 : ~0U;
        if (ranges && raw_syscall(SYS_close_range, from, to, 0) != 0) ranges = false;
        if (!ranges) {
            // Kernels before 5.9: one by one, up to the descriptor limit.
            struct rlimit limit {};
            raw_syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, 0, reinterpret_cast<long>(&limit));
            const unsigned last = limit.rlim_cur > 65536 ? 65535U : static_cast<unsigned>(limit.rlim_cur) - 1;
            for (unsigned fd = from; fd <= to && fd <= last; ++fd) raw_syscall(SYS_close, fd);
        }
        if (i < count) from = static_cast<unsigned>(keep[i]) + 1;
    }
}

// Writes the decimal form of `value` at `out`; returns the end.
SUPPORT_CHILD_CODE char* put_number(char* out, long value) noexcept {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Reports `pid` as ended, with the name of its program from /proc.
SUPPORT_CHILD_CODE void tell_ended(int link, long pid) noexcept {
    char path[48] = "/proc/";
    char* end = put_number(path + 6, pid);
    const char comm[] = "/comm";
    for (const char c : comm) *end++ = c;
    Record record;
    record.kind = Kind::ended;
    record.pid = pid;
    // Read straight into the record: a loop copying the name would be
    // turned into a call of the C library's memcpy by some compilers.
    const long fd = raw_syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const long size = raw_syscall(SYS_read, fd, reinterpret_cast<long>(record.name), sizeof record.name);
        raw_syscall(SYS_close, fd);
        if (size > 0 && record.name[size - 1] == '\n') record.name[size - 1] = '\0';
    }
    tell_all(link, &record, 1);
}

// The pids already reported as ended, so that one which takes a while to die
// is named once. Trivial, set up by the shepherd: a constructor or zeroing
// would be code a sanitizer instruments or intercepts, and the shepherd runs
// none of that.
struct Reported {
    static constexpr int capacity = 1024;
    long pids[capacity];
    int count;

    SUPPORT_CHILD_CODE bool add(long pid) noexcept {
        for (int i = 0; i < count; ++i) {
            if (pids[i] == pid) return false;
        }
        if (count < capacity) pids[count++] = pid;
        return true;
    }
};

// Kills every child of the shepherd, naming each but `quiet`; -1 when its
// children cannot be read (a kernel without /proc/PID/task/TID/children).
SUPPORT_CHILD_CODE long kill_children(int link, long quiet, Reported& reported) noexcept {
    const long fd =
        raw_syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/children"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long killed = 0;
    long pid = 0;
    bool digits = false;
    char buffer[512];
    while (true) {
        const long got = raw_syscall(SYS_read, fd, reinterpret_cast<long>(buffer), sizeof buffer);
        if (got == -EINTR) continue;
        for (long i = 0; i <= got; ++i) {
            const bool digit = i < got && buffer[i] >= '0' && buffer[i] <= '9';
            if (digit) {
                pid = pid * 10 + (buffer[i] - '0');
                digits = true;
            } else if (digits && (i < got || got <= 0)) {
                if (pid != quiet && reported.add(pid)) tell_ended(link, pid);
                raw_syscall(SYS_kill, pid, SIGKILL);
                ++killed;
                pid = 0;
                digits = false;
            }
        }
        if (got <= 0) break;
    }
    raw_syscall(SYS_close, fd);
    return killed;
}

SUPPORT_CHILD_CODE int shepherd_main(void* argument) noexcept {
    const ShepherdPlan& plan = *static_cast<const ShepherdPlan*>(argument);
    const int link = plan.link;
    const int kept[4] = {plan.in, plan.out, plan.err, link};
    keep_only(kept, 4, plan.inherited, plan.inherited_count);
    // Every signal stays blocked here, as the parent had them at the clone:
    // a Ctrl-C meant for the test process must not end the shepherd.
    if (const long failed = raw_syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1)) {
        tell(link, Kind::refused, static_cast<std::int32_t>(-failed));
        return 0;
    }
    const unsigned long child_signal = 1UL << (SIGCHLD - 1);
    const long signals =
        raw_syscall(SYS_signalfd4, -1, reinterpret_cast<long>(&child_signal), mask_size, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        tell(link, Kind::refused, static_cast<std::int32_t>(-signals));
        return 0;
    }
    if (plan.announce) tell(link, Kind::holding);
    reset_dispositions();
    int report[2] = {-1, -1};
    if (plan.report_by_pipe) {
        if (const long failed = raw_syscall(SYS_pipe2, reinterpret_cast<long>(report), O_CLOEXEC)) {
            tell(link, Kind::start_failed, static_cast<std::int32_t>(-failed));
            return 0;
        }
    }
    ChildPlan child_plan{plan.path, plan.argv, plan.envp, plan.in, plan.out, plan.err, 0, report[1]};
    // Sharing memory, the shepherd goes on at once: the child runs on a stack
    // of its own and reads only the plans, which stay until the run is over,
    // and a failed start is read from its plan when it is reaped. As a fork,
    // the shepherd waits, as for vfork, until the child has executed its
    // program or ended, and reads a failed start from the pipe.
    const unsigned long flags = plan.report_by_pipe ? CLONE_VM | CLONE_VFORK | SIGCHLD : CLONE_VM | SIGCHLD;
    const long child = raw_clone(flags, plan.child_stack_top, child_main, &child_plan);
    if (report[1] >= 0) raw_syscall(SYS_close, report[1]);
    raw_syscall(SYS_close, plan.in);
    raw_syscall(SYS_close, plan.out);
    raw_syscall(SYS_close, plan.err);
    if (child < 0) {
        tell(link, Kind::start_failed, static_cast<std::int32_t>(-child));
        return 0;
    }
    if (report[0] >= 0) {
        int told = 0;
        long got = 0;
        while ((got = raw_syscall(SYS_read, report[0], reinterpret_cast<long>(&told), sizeof told)) == -EINTR) {
        }
        raw_syscall(SYS_close, report[0]);
        if (got == sizeof told) {
            raw_syscall(SYS_wait4, child, 0, __WALL, 0);
            tell(link, Kind::start_failed, told);
            return 0;
        }
    }
    tell(link, Kind::started, 0, child);

    bool child_exited = false;
    bool ending = false;
    bool parent_here = true;
    int blind_rounds = 0;
    Reported reported;
    reported.count = 0;
    while (true) {
        // The child's exit, once reaped, goes out with the news that nothing
        // of the run is left when that is so, in one write.
        Record exit_news[2];
        long news = 0;
        while (true) {
            int status = 0;
            const long pid = raw_syscall(SYS_wait4, -1, reinterpret_cast<long>(&status), WNOHANG | __WALL, 0);
            if (pid == -EINTR) continue;
            if (pid > 0) {
                if (pid == child) {
                    // Written by the child before it ended, never once it
                    // has executed its program.
                    if (const int error = *static_cast<volatile int*>(&child_plan.error)) {
                        tell(link, Kind::start_failed, error);
                        return 0;
                    }
                    child_exited = true;
                    exit_news[0].kind = Kind::exited;
                    exit_news[0].value = status;
                    exit_news[0].pid = child;
                    news = 1;
                }
                continue;
            }
            if (pid == -ECHILD && child_exited) {
                exit_news[news++].kind = Kind::done;
                tell_all(link, exit_news, news);
                return 0;
            }
            break;
        }
        if (news != 0) tell_all(link, exit_news, news);
        if (ending && kill_children(link, child_exited ? 0 : child, reported) < 0) {
            // Without the list of children only the child's group can be
            // reached; what left it is given up on after a while.
            raw_syscall(SYS_kill, -child, SIGKILL);
            if (child_exited && ++blind_rounds > 20) {
                tell(link, Kind::done);
                return 0;
            }
        }
        pollfd fds[2] = {{parent_here ? link : -1, POLLIN, 0}, {static_cast<int>(signals), POLLIN, 0}};
        // While ending, a process that has been killed may take a moment to
        // die; its children then come here and are killed on the next round.
        timespec pause{0, 20 * 1000 * 1000};
        raw_syscall(SYS_ppoll, reinterpret_cast<long>(fds), 2, ending ? reinterpret_cast<long>(&pause) : 0, 0,
                    mask_size);
        if (fds[1].revents != 0) {
            signalfd_siginfo drained[8];
            while (raw_syscall(SYS_read, signals, reinterpret_cast<long>(drained), sizeof drained) > 0) {
            }
        }
        if (fds[0].revents != 0) {
            char command = 0;
            // A command, or the parent gone: either way the run is ended.
            if (raw_syscall(SYS_read, link, reinterpret_cast<long>(&command), 1) <= 0) parent_here = false;
            ending = true;
        }
    }
}

// The descriptors above the standard streams that this process holds
// without close-on-exec, read once: every descriptor it opens itself is
// close-on-exec, so these are what it was handed to pass on. At most 32.
const std::vector<int>& inherited_descriptors() {
    static const std::vector<int> inherited = [] {
        std::vector<int> fds;
        DIR* const listing = ::opendir("/proc/self/fd");
        if (listing == nullptr) return fds;
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own || fds.size() == 32) continue;
            const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(static_cast<int>(fd));
        }
        ::closedir(listing);
        return fds;
    }();
    return inherited;
}

// How shepherds are started: sharing this process's memory, as a fork, or
// not at all. A start the system refuses moves every later start down.
enum class Way { shared_memory, fork, none };

Way first_way() {
    // ThreadSanitizer takes every clone for a fork and resets its own state
    // in the new process, which here would be this process's memory.
#if defined(SUPPORT_THREAD_SANITIZER)
    return Way::fork;
#else
    // valgrind cannot run a clone that shares memory without being a thread:
    // it ends the whole process instead of refusing. Its preloaded library
    // tells that it runs this process.
    const auto preload = get_env("LD_PRELOAD");
    if (preload && preload->find("vgpreload") != std::string::npos) return Way::fork;
    return Way::shared_memory;
#endif
}

std::atomic<Way>& way() {
    static std::atomic<Way> current{first_way()};
    return current;
}

// Whether a start of this kind has worked in this process.
std::atomic<bool>& proven(Way how) {
    static std::atomic<bool> worked[2] = {false, false};
    return worked[how == Way::shared_memory ? 0 : 1];
}

void move_down(Way from) {
    Way expected = from;
    way().compare_exchange_strong(expected, from == Way::shared_memory ? Way::fork : Way::none);
}

// The memory a shepherd and its child run on: two stacks, each above a guard
// page. Kept for the next run, as mapping costs more than the start.
class Stacks {
public:
    static constexpr std::size_t stack_size = 64 * 1024;
    static constexpr std::size_t guard = 4096;
    static constexpr std::size_t size = 2 * (guard + stack_size);

    static Stacks take() {
        {
            const std::lock_guard lock(pool_mutex());
            auto& pool = free_pool();
            if (!pool.empty()) {
                char* base = pool.back();
                pool.pop_back();
                return Stacks(base);
            }
        }
        void* base = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) throw_errno(errno, "map a stack for a child's shepherd");
        auto* bytes = static_cast<char*>(base);
        if (::mprotect(bytes + guard, stack_size, PROT_READ | PROT_WRITE) != 0 ||
            ::mprotect(bytes + 2 * guard + stack_size, stack_size, PROT_READ | PROT_WRITE) != 0) {
            const int error = errno;
            ::munmap(base, size);
            throw_errno(error, "map a stack for a child's shepherd");
        }
        return Stacks(bytes);
    }

    Stacks(Stacks&& other) noexcept : base_(std::exchange(other.base_, nullptr)) {}
    Stacks& operator=(Stacks&&) = delete;
    Stacks(const Stacks&) = delete;
    Stacks& operator=(const Stacks&) = delete;
    ~Stacks() {
        if (base_ == nullptr) return;
        const std::lock_guard lock(pool_mutex());
        try {
            free_pool().push_back(base_);
        } catch (...) {
            ::munmap(base_, size);
        }
    }

    // For a shepherd that would not end and may still run on it.
    void abandon() noexcept { base_ = nullptr; }

    char* shepherd_top() const { return base_ + guard + stack_size; }
    char* child_top() const { return base_ + size; }

private:
    explicit Stacks(char* base) : base_(base) {}

    static std::mutex& pool_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    // Never destroyed: a shepherd may still run on one while the process exits.
    static std::vector<char*>& free_pool() {
        static auto* pool = new std::vector<char*>;
        return *pool;
    }

    char* base_;
};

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

// How long ending a run may wait for a process that does not die (one in an
// uninterruptible wait) before the run goes on without it.
constexpr auto end_patience = std::chrono::seconds(5);

// What a shepherd sharing this process's memory, and its child, read until
// the child has executed its program, with what their pointers point into.
// Kept until the run is over.
struct StartPlan {
    ShepherdPlan shepherd;
    std::shared_ptr<const Launch> launch;
};

// A child below its shepherd, seen from this process.
class TreeProcess final : public Process {
public:
    TreeProcess(pid_t shepherd, PipeEnd link, std::optional<Stacks> stacks, std::string program,
                std::unique_ptr<StartPlan> plan)
        : shepherd_(shepherd),
          link_(std::move(link)),
          stacks_(std::move(stacks)),
          plan_(std::move(plan)),
          program_(std::move(program)) {}
    TreeProcess(const TreeProcess&) = delete;
    TreeProcess& operator=(const TreeProcess&) = delete;
    ~TreeProcess() override {
        if (!reaped_ && !abandoned_) {
            bool ended = false;
            try {
                ended = ended_in_time();
            } catch (...) {
                // Out of memory naming what was ended, or the socket failed:
                // nothing tells whether the shepherd is done, so it is not
                // waited for.
            }
            if (!ended) abandon();
        }
        reap();
    }

    // Reads the shepherd's first word, of a start that announces it: whether
    // the system allowed what the shepherd needs to hold the run. Whether the
    // program started is read by the first wait, which throws a failed start.
    void await_holding() {
        Record record;
        if (!next(record, std::nullopt)) throw_lost();
        take(record);
        throw_if_not_started();
    }

    // The errno of a call the shepherd needed and the system refused, or 0.
    int refused() const { return refused_; }

    ExitStatus wait() override {
        Record record;
        while (!status_) {
            if (!next(record, std::nullopt)) throw_lost();
            take(record);
            throw_if_not_started();
        }
        return *status_;
    }

    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) override {
        Record record;
        while (!status_) {
            if (!next(record, deadline)) {
                if (closed_) throw_lost();
                return std::nullopt;
            }
            take(record);
            throw_if_not_started();
        }
        return status_;
    }

    void request_end() noexcept override {
        const char command = 'e';
        // Once the shepherd is gone there is nothing to end; the send fails
        // quietly, without SIGPIPE.
        ::send(fd_of(link_), &command, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    std::vector<Leftover> end_run() override {
        if (!abandoned_ && !ended_in_time()) {
            leftovers_.push_back({0, "processes that did not end within " + std::to_string(end_patience.count()) +
                                         " s of being killed"});
            abandon();
        }
        reap();
        return std::exchange(leftovers_, {});
    }

private:
    // Asks the shepherd to end the run, unless it is done or gone, and reads
    // what it tells until it is, for end_patience at most: whether it is.
    bool ended_in_time() {
        Record record;
        // Often the shepherd has already said that nothing is left.
        while (!done_ && next(record, std::chrono::steady_clock::now())) take(record);
        if (done_ || closed_) return true;
        request_end();
        const auto give_up = std::chrono::steady_clock::now() + end_patience;
        while (!done_ && next(record, give_up)) take(record);
        return done_ || closed_;
    }

    // The next record, waiting until `deadline` at most; false on a timeout,
    // or once the shepherd is gone (closed_).
    bool next(Record& record, std::optional<std::chrono::steady_clock::time_point> deadline) {
        if (closed_) return false;
        auto* bytes = reinterpret_cast<char*>(&record);
        std::size_t have = 0;
        while (have < sizeof record) {
            // Without a deadline the read itself waits.
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
                pollfd ready{fd_of(link_), POLLIN, 0};
                const int polled = ::poll(&ready, 1, timeout);
                if (polled < 0 && errno != EINTR) throw_errno(errno, "wait for process " + std::to_string(child_));
                if (polled == 0 && have == 0) {
                    if (std::chrono::steady_clock::now() >= *deadline) return false;
                    continue;
                }
                if (polled <= 0) continue;
            }
            const ssize_t got = ::read(fd_of(link_), bytes + have, sizeof record - have);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw_errno(errno, "wait for process " + std::to_string(child_));
            }
            if (got == 0) {
                closed_ = true;
                return false;
            }
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    void take(const Record& record) {
        if (record.kind == Kind::started) {
            child_ = static_cast<pid_t>(record.pid);
        } else if (record.kind == Kind::start_failed || record.kind == Kind::refused) {
            // The shepherd ends after saying so, with nothing of the run left.
            failed_start_ = record;
            done_ = true;
        } else if (record.kind == Kind::exited) {
            status_ = decode_wait_status(record.value);
        } else if (record.kind == Kind::ended) {
            leftovers_.push_back({record.pid, std::string(record.name, ::strnlen(record.name, sizeof record.name))});
        } else if (record.kind == Kind::done) {
            done_ = true;
        }
    }

    // Throws what a failed start was told to be, once the shepherd is reaped.
    void throw_if_not_started() {
        if (!failed_start_) return;
        reap();
        if (failed_start_->kind == Kind::refused) {
            refused_ = failed_start_->value;
            throw_errno(refused_, "start " + program_);
        }
        throw_start_failure(failed_start_->value, program_);
    }

    [[noreturn]] void throw_lost() {
        if (child_ == 0) throw_errno(ECHILD, "start " + program_ + ": its shepherd ended before it started");
        throw_errno(ECHILD, "wait for process " + std::to_string(child_) + ": the process holding its run ended");
    }

    // The shepherd would not end: it keeps its stacks and what it may still
    // read, and is not waited for.
    void abandon() noexcept {
        abandoned_ = true;
        if (stacks_) stacks_->abandon();
        static_cast<void>(plan_.release());
        link_.close();
    }

    void reap() noexcept {
        if (reaped_ || abandoned_) return;
        int status = 0;
        while (::waitpid(shepherd_, &status, __WALL) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }

    const pid_t shepherd_;
    PipeEnd link_;
    std::optional<Stacks> stacks_;  // while the shepherd shares this process's memory
    std::unique_ptr<StartPlan> plan_;
    const std::string program_;
    pid_t child_ = 0;  // once the shepherd has said it started
    std::optional<Record> failed_start_;
    std::optional<ExitStatus> status_;
    std::vector<Leftover> leftovers_;
    int refused_ = 0;
    bool done_ = false;
    bool closed_ = false;
    bool reaped_ = false;
    bool abandoned_ = false;
};

std::optional<Child> start_as(Way how, const Request& request, std::shared_ptr<const Launch> launch) {
    Stacks stacks = Stacks::take();
    const std::vector<int>& inherited = inherited_descriptors();
    auto plan = std::make_unique<StartPlan>();
    plan->shepherd = ShepherdPlan{launch->argv()[0],
                                  launch->argv(),
                                  launch->envp(),
                                  -1,
                                  -1,
                                  -1,
                                  -1,
                                  stacks.child_top(),
                                  inherited.data(),
                                  static_cast<int>(inherited.size()),
                                  !proven(how).load(std::memory_order_relaxed),
                                  how == Way::fork};
    plan->launch = std::move(launch);
    ShepherdPlan& shepherd_plan = plan->shepherd;
    const std::string program = request.program.string();
    std::unique_ptr<TreeProcess> process;
    PipeEnd in;
    PipeEnd out;
    PipeEnd err;
    {
        // As in every start: the child's ends live inside the lock's scope.
        const std::lock_guard lock(spawn_mutex);
        restore_sigchld();
        StreamPipes pipes;
        int link[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
            throw_errno(errno, "start " + program + ": create socket");
        }
        PipeEnd ours(link[0]);
        PipeEnd theirs(link[1]);
        ours = PipeEnd(above_standard_streams(fd_of(ours.release())));
        theirs = PipeEnd(above_standard_streams(fd_of(theirs.release())));
        shepherd_plan.in = fd_of(pipes.in.read);
        shepherd_plan.out = fd_of(pipes.out.write);
        shepherd_plan.err = fd_of(pipes.err.write);
        shepherd_plan.link = fd_of(theirs);
        long shepherd = 0;
        {
            // No handler of this process may run in the shepherd.
            const AllSignalsBlocked blocked;
            const unsigned long flags = how == Way::shared_memory ? CLONE_VM | SIGCHLD : SIGCHLD;
            shepherd = raw_clone(flags, stacks.shepherd_top(), shepherd_main, &shepherd_plan);
        }
        if (shepherd < 0) {
            const int error = static_cast<int>(-shepherd);
            if (refused_by_system(error)) {
                move_down(how);
                return std::nullopt;
            }
            throw_errno(error, "start " + program);
        }
        pipes.close_child_ends();
        std::optional<Stacks> kept;
        if (how == Way::shared_memory) kept.emplace(std::move(stacks));
        process = std::make_unique<TreeProcess>(static_cast<pid_t>(shepherd), std::move(ours), std::move(kept), program,
                                                std::move(plan));
        in = std::move(pipes.in.write);
        out = std::move(pipes.out.read);
        err = std::move(pipes.err.read);
    }
    // Until a start of this kind has worked, a refusal of something the
    // shepherd needs must be seen here, where a start of another kind can
    // follow. The program's start itself is never waited for here.
    if (shepherd_plan.announce) {
        try {
            process->await_holding();
        } catch (const std::system_error&) {
            if (process->refused() != 0 && refused_by_system(process->refused())) {
                way().store(Way::none);
                return std::nullopt;
            }
            throw;
        }
        proven(how).store(true, std::memory_order_relaxed);
    }
    return Child(std::move(process), std::move(in), std::move(out), std::move(err));
}

}  // namespace

std::optional<Child> start_holding_tree(const Request& request, std::shared_ptr<const Launch> launch) {
    while (true) {
        const Way how = way().load();
        if (how == Way::none) return std::nullopt;
        if (std::optional<Child> child = start_as(how, request, launch)) return child;
    }
}

}  // namespace support::spawn::posix
