// Linux keeper of keeper.hpp: a single-threaded process forked at the start
// of the program, out of its process group, that forks the shepherds of the
// runs and ends what is left when the program dies; each shepherd is an
// ordinary single-threaded process too, the subreaper of one run at a time,
// which starts the child with posix_spawn and ends its whole tree.
//
// Why a shepherd: a descendant that leaves the child's process group, forks
// twice or closes its streams escapes every other way of finding it. An
// orphan goes to its nearest subreaper, so below the shepherd nothing the
// child starts can leave the shepherd's tree. Each run has its shepherd to
// itself, so one run's ending never touches another's processes, and only
// the shepherd reaps what it ends, so no process id it kills can have been
// reused. The keeper is a subreaper as well: what a shepherd leaves when the
// child kills or stops it comes to the keeper, which ends it.
//
// Nothing here shares memory with the program's threads: the keeper is
// forked before any thread starts and the shepherds are forked from it.

#include "support/keeper_linux.hpp"
#include "support/keeper.hpp"

#include "support/directories.hpp"
#include "support/spawn_posix.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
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
using spawn::posix::throw_errno;
using Clock = std::chrono::steady_clock;

// What the program says to the keeper, one packet each: a byte, then a path.
constexpr char want_shepherd = 'W';
constexpr char home_made = 'H';
constexpr char home_gone = 'F';
constexpr char runs_at_once = 'N';  // then a std::size_t
// Shepherds kept at most, whatever the program expects.
constexpr std::size_t most_expected = 256;
// What the keeper answers a want with: the shepherd's id, its link attached.
struct Handout {
    std::int32_t mark = 'S';
    std::int32_t error = 0;  // why no shepherd could be made, or 0
    std::int32_t pid = 0;
};

// ---- descriptors passed over a socket

bool send_with_fds(int socket, const void* bytes, std::size_t size, const int* fds, int count) noexcept {
    iovec data{const_cast<void*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    ssize_t sent = 0;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(size);
}

// Receives `size` bytes and up to `most` descriptors, made close-on-exec;
// the number received, or -1 when the peer is gone or sent less.
int receive_with_fds(int socket, void* bytes, std::size_t size, PipeEnd* fds, int most, int flags = 0) noexcept {
    iovec data{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(most * sizeof(int));
    ssize_t got = 0;
    while ((got = ::recvmsg(socket, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
    }
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const int n = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < n; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (count < most) {
                fds[count++] = PipeEnd(fd);
            } else {
                ::close(fd);
            }
        }
    }
    return got == static_cast<ssize_t>(size) ? count : -1;
}

bool write_whole(int fd, const void* bytes, std::size_t size) noexcept {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool read_whole(int fd, void* bytes, std::size_t size) noexcept {
    char* at = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void tell(int link, Kind kind, std::int32_t value = 0, std::int64_t pid = 0, const std::string& name = {}) noexcept {
    Record record;
    record.kind = kind;
    record.value = value;
    record.pid = pid;
    name.copy(record.name, sizeof record.name - 1);
    write_whole(link, &record, sizeof record);
}

// ---- the processes below this one, from /proc

std::string proc_path(pid_t pid, const char* rest) {
    return "/proc/" + std::to_string(pid) + rest;
}

// The children of `pid`, as each of its threads' lists has them.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = proc_path(pid, "/task");
    DIR* const listing = ::opendir(tasks.c_str());
    if (listing == nullptr) return children;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    ::closedir(listing);
    return children;
}

// The state letter of /proc/PID/stat ('R', 'S', 'D', 'T', 'Z', ...), or 0
// once the process is gone.
char state_of(pid_t pid) {
    std::ifstream file(proc_path(pid, "/stat"));
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

std::string name_of(pid_t pid) {
    std::ifstream file(proc_path(pid, "/comm"));
    std::string name;
    std::getline(file, name);
    return name;
}

// One that cannot fork now: stopped, traced, dying, gone, or in an
// uninterruptible wait, whose stop is taken the moment it returns.
bool held(char state) {
    return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'D' || state == '\0';
}

struct Found {
    std::string name;
    bool live = false;  // not yet dead when first found
    bool reaped = false;
};

struct TreeEnd {
    std::vector<Leftover> ended;    // live when found, other than `quiet`, and reaped
    std::vector<Leftover> unended;  // not gone when the patience ran out
};

// Ends every process below this one but the subtrees of `spared`: first
// stops each, top down, until a look finds none new and every one held, so
// that nothing can fork meanwhile (a fork storm stops growing); then kills
// them all and reaps until none is left or `give_up` comes. `reap(pid,
// status)` hears of each process this one reaps, the spared included. What
// is named leaves out `quiet`.
template <typename Reap>
TreeEnd end_tree(const std::vector<pid_t>& spared, pid_t quiet, Clock::time_point give_up, Reap reap) {
    const pid_t self = ::getpid();
    std::map<pid_t, Found> found;
    std::vector<pid_t> order;
    const auto look = [&](pid_t parent) {
        for (const pid_t child : children_of(parent)) {
            if (found.contains(child) || std::find(spared.begin(), spared.end(), child) != spared.end()) continue;
            ::kill(child, SIGSTOP);
            const char state = state_of(child);
            found[child] = Found{name_of(child), state != 'Z' && state != 'X' && state != '\0'};
            order.push_back(child);
        }
    };
    sigset_t child_signal;
    sigemptyset(&child_signal);
    const timespec pause{0, 1000 * 1000};
    while (true) {
        const std::size_t before = order.size();
        look(self);
        for (std::size_t i = 0; i < order.size(); ++i) look(order[i]);
        const bool all_held = std::all_of(order.begin(), order.end(), [&](pid_t pid) { return held(state_of(pid)); });
        if ((order.size() == before && all_held) || Clock::now() >= give_up) break;
        if (!all_held) ::ppoll(nullptr, 0, &pause, &child_signal);
    }
    for (const pid_t pid : order) ::kill(pid, SIGKILL);
    const auto gone = [&](pid_t pid) {
        Found& one = found[pid];
        return one.reaped || (::kill(pid, 0) != 0 && errno == ESRCH);
    };
    while (true) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (pid > 0) {
            if (const auto it = found.find(pid); it != found.end()) it->second.reaped = true;
            reap(pid, status);
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        if (std::all_of(order.begin(), order.end(), gone) || Clock::now() >= give_up) break;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(give_up - Clock::now());
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        // SIGCHLD, blocked elsewhere, ends the wait.
        ::ppoll(nullptr, 0, &wait, &child_signal);
    }
    TreeEnd end;
    for (const pid_t pid : order) {
        const Found& one = found[pid];
        if (!gone(pid)) {
            end.unended.push_back({pid, one.name});
        } else if (one.live && pid != quiet) {
            end.ended.push_back({pid, one.name});
        }
    }
    return end;
}

void tell_end(int link, const TreeEnd& end) noexcept {
    for (const Leftover& one : end.ended) tell(link, Kind::ended, 0, one.pid, one.name);
    for (const Leftover& one : end.unended) tell(link, Kind::unended, 0, one.pid, one.name);
}

// SIGCHLD stays blocked but inside ppoll, which it then ends; its handler
// does nothing, as waitpid does the work.
void on_child_signal(int) {}

void take_child_signal() {
    struct sigaction action {};
    action.sa_handler = on_child_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
}

// ---- the shepherd

// Whether posix_spawn here reports a program that cannot be executed. The
// C library learns it through memory it shares with the child until execve;
// valgrind and qemu's user mode run that child as a fork, so the error
// stays in the child's copy and the start looks good. Found by the keeper
// once its first shepherd is made, which finds out for itself; later ones
// are forked knowing.
std::optional<bool> spawn_tells_failures;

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
        take_child_signal();
        refused_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : errno;
        const bool lists = ::access(proc_path(::getpid(), "/task").c_str(), R_OK) == 0;
        tell(link_, Kind::hello, refused_, lists ? 1 : 0);
        if (!spawn_tells_failures) spawn_tells_failures = probe_spawn_failures();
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
            error = *spawn_tells_failures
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
                done = pid < 0 && errno == ECHILD && exited;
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
        if (!exited || refused_ != 0) ::kill(-child, SIGKILL);
        const TreeEnd end = end_tree({}, exited ? 0 : child, Clock::now() + end_patience, [&](pid_t pid, int status) {
            if (pid == child) tell(link_, Kind::exited, status, child);
        });
        tell_end(link_, end);
        tell(link_, Kind::done);
    }

    const int link_;
    int refused_ = 0;
};

// ---- the keeper

class KeeperProcess {
public:
    KeeperProcess(int link, int life) : link_(link), life_(life) {}

    [[noreturn]] void serve() {
        // Out of the program's process group, so that what ends the group
        // (a CI runner, timeout -s KILL) leaves the keeper to clean up.
        ::setpgid(0, 0);
        for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
        // Holding none of the program's standard streams: a pipe reading
        // them ends with the program.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        take_child_signal();
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The first shepherd first, for the program's first start.
        top_up();
        spawn_tells_failures = probe_spawn_failures();
        while (true) {
            try {
                serve_once();
            } catch (...) {
                // Out of memory: what could not be done now is tried again
                // when the next word or child comes.
            }
        }
    }

private:
    // Takes what the program or a child has to say, once.
    void serve_once() {
        reap_all();
        sigset_t child_signal;
        sigemptyset(&child_signal);
        pollfd ready{link_, POLLIN, 0};
        if (::ppoll(&ready, 1, nullptr, &child_signal) <= 0 || ready.revents == 0) return;
        char packet[1 + 4096 + 1] = {};
        const ssize_t got = ::recv(link_, packet, sizeof packet - 1, 0);
        if (got <= 0) shut_down();
        const std::string path(packet + 1, static_cast<std::size_t>(got - 1));
        if (packet[0] == want_shepherd) send_one();
        if (packet[0] == runs_at_once && path.size() == sizeof expected_) {
            std::memcpy(&expected_, path.data(), sizeof expected_);
            top_up();
        }
        if (packet[0] == home_made) homes_.insert(path);
        if (packet[0] == home_gone) homes_.erase(path);
    }

    struct Held {
        pid_t pid;
        PipeEnd voice;  // a copy of the shepherd's own end, to speak for it once it is lost
        int stopped_by = 0;
    };

    // Forks a shepherd and hands it to the program at once: a start then
    // finds it waiting and never waits for a fork. On failure the program
    // is told why instead.
    void send_one() {
        Handout handout;
        PipeEnd ours;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            ours = PipeEnd(pair[0]);
            PipeEnd theirs(pair[1]);
            PipeEnd voice(::fcntl(fd_of(theirs), F_DUPFD_CLOEXEC, 3));
            const pid_t pid = ::fork();
            if (pid == 0) {
                // The shepherd keeps its own end and what the program was
                // handed to pass on to its children, nothing of the keeper's.
                ::close(link_);
                ::close(life_);
                ::close(fd_of(ours.release()));
                ::close(fd_of(voice.release()));
                for (Held& one : shepherds_) ::close(fd_of(one.voice.release()));
                ShepherdProcess(fd_of(theirs)).serve();
            }
            handout.pid = pid;
            if (pid > 0) shepherds_.push_back({pid, std::move(voice)});
        }
        handout.error = handout.pid > 0 ? 0 : errno;
        const int fd = fd_of(ours);
        // A program that cannot be told is gone: no more are made for it.
        if (!send_with_fds(link_, &handout, sizeof handout, &fd, handout.pid > 0 ? 1 : 0)) shutting_down_ = true;
    }

    // As many shepherds as the program said it runs children at once.
    void top_up() {
        pollfd gone{link_, 0, 0};
        if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLHUP | POLLERR)) != 0) shutting_down_ = true;
        while (!shutting_down_ && shepherds_.size() < expected_ && shepherds_.size() < most_expected) send_one();
    }

    void reap_all() {
        while (true) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG | WUNTRACED | __WALL);
            if (pid < 0 && errno == EINTR) continue;
            if (pid <= 0) return;
            reaped(pid, status);
        }
    }

    void reaped(pid_t pid, int status) {
        const auto it =
            std::find_if(shepherds_.begin(), shepherds_.end(), [&](const Held& one) { return one.pid == pid; });
        if (it == shepherds_.end()) return;  // left by a lost shepherd: ended with it
        if (WIFSTOPPED(status)) {
            // Stopped by what it runs: it cannot go on, so it is ended, and
            // what it held comes here.
            it->stopped_by = WSTOPSIG(status);
            ::kill(pid, SIGKILL);
            return;
        }
        Held lost = std::move(*it);
        shepherds_.erase(it);
        // One let go after its run was ended is replaced while the program
        // goes on.
        top_up();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && lost.stopped_by == 0) return;
        // Killed, or stopped and then killed: whatever its run left is now
        // this process's to end, and the program hears it from here.
        const int signal = lost.stopped_by != 0 ? -lost.stopped_by : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        const TreeEnd end = end_tree(spared(), 0, Clock::now() + end_patience, [this](pid_t pid, int status) {
            pending_.push_back({pid, status});
        });
        tell(fd_of(lost.voice), Kind::lost, signal, pid);
        tell_end(fd_of(lost.voice), end);
        tell(fd_of(lost.voice), Kind::done);
        take_later();
    }

    // What ending a tree reaps besides it is taken once that is done: other
    // shepherds may end meanwhile.
    void take_later() {
        while (!pending_.empty()) {
            const auto [pid, status] = pending_.back();
            pending_.pop_back();
            reaped(pid, status);
        }
    }

    std::vector<pid_t> spared() const {
        std::vector<pid_t> pids;
        for (const Held& one : shepherds_) pids.push_back(one.pid);
        return pids;
    }

    // The program is gone, or done: each shepherd sees its link close and
    // ends its run; what does not end in time, and what lost shepherds
    // left, is ended here; then the homes the program left are removed.
    [[noreturn]] void shut_down() {
        shutting_down_ = true;
        const auto give_up = Clock::now() + end_patience;
        sigset_t child_signal;
        sigemptyset(&child_signal);
        while (!shepherds_.empty() && Clock::now() < give_up) {
            reap_all();
            const timespec pause{0, 50 * 1000 * 1000};
            if (!shepherds_.empty()) ::ppoll(nullptr, 0, &pause, &child_signal);
        }
        for (const Held& one : shepherds_) ::kill(one.pid, SIGKILL);
        // Mostly nothing is left, and the program waits for this.
        if (::waitpid(-1, nullptr, WNOHANG | __WALL) != -1) {
            end_tree({}, 0, Clock::now() + end_patience, [this](pid_t pid, int status) {
                pending_.push_back({pid, status});
            });
            take_later();
        }
        for (const std::string& home : homes_) {
            try {
                directories::remove_tree(path_from_utf8(home));
            } catch (...) {
                // Nobody is left to tell.
            }
        }
        ::_exit(0);
    }

    const int link_;
    const int life_;
    std::vector<Held> shepherds_;
    std::size_t expected_ = 1;
    bool shutting_down_ = false;
    std::set<std::string> homes_;
    std::vector<std::pair<pid_t, int>> pending_;
};

// ---- the program's side

class Link {
public:
    void start() noexcept {
        int pair[2];
        int life[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        if (::pipe2(life, O_CLOEXEC) != 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            return;
        }
        // A program started with a standard stream closed would otherwise
        // find one of these in its place.
        for (int* fd : {&pair[0], &pair[1], &life[0], &life[1]}) {
            if (*fd > 2) continue;
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
            ::close(*fd);
            *fd = moved;
        }
        if (pair[0] < 0 || pair[1] < 0 || life[0] < 0 || life[1] < 0) {
            for (const int fd : {pair[0], pair[1], life[0], life[1]}) {
                if (fd >= 0) ::close(fd);
            }
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pair[0]);
            ::close(life[0]);
            KeeperProcess(pair[1], life[1]).serve();
        }
        ::close(pair[1]);
        ::close(life[1]);
        if (pid < 0) {
            ::close(pair[0]);
            ::close(life[0]);
            return;
        }
        pid_ = pid;
        link_ = PipeEnd(pair[0]);
        life_ = PipeEnd(life[0]);
    }

    ~Link() { finish(); }

    // The program is ending: its idle shepherds and the keeper are let go,
    // and the keeper is waited for, a while at most.
    void finish() noexcept {
        {
            const std::lock_guard lock(mutex_);
            if (!link_) return;
            idle_.clear();
            link_.close();
        }
        pollfd gone{fd_of(life_), POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(2 * end_patience).count();
        int polled = 0;
        while ((polled = ::poll(&gone, 1, static_cast<int>(wait))) < 0 && errno == EINTR) {
        }
        // The keeper closes its end as it exits, a moment before it can be
        // reaped: then the wait is short.
        int status = 0;
        while (::waitpid(pid_, &status, polled > 0 ? 0 : WNOHANG) < 0 && errno == EINTR) {
        }
    }

    std::optional<Shepherd> take() {
        const std::lock_guard lock(mutex_);
        if (!link_) return std::nullopt;
        if (!idle_.empty()) {
            Shepherd shepherd = std::move(idle_.back());
            idle_.pop_back();
            return shepherd;
        }
        // One the keeper sent ahead, else one asked for now.
        Handout handout;
        PipeEnd fd;
        if (receive_with_fds(fd_of(link_), &handout, sizeof handout, &fd, 1, MSG_DONTWAIT) < 0) {
            if (::send(fd_of(link_), &want_shepherd, 1, MSG_NOSIGNAL) != 1) {
                throw_errno(errno, "ask the keeper for a shepherd");
            }
            if (receive_with_fds(fd_of(link_), &handout, sizeof handout, &fd, 1) < 0) {
                throw_errno(ECHILD, "ask the keeper for a shepherd: the keeper is gone");
            }
        }
        if (handout.error != 0 || !fd) throw_errno(handout.error, "make a shepherd for a child");
        Shepherd shepherd;
        shepherd.pid = handout.pid;
        shepherd.link = PipeEnd(spawn::posix::above_standard_streams(fd_of(fd.release())));
        Record hello;
        if (!read_whole(fd_of(shepherd.link), &hello, sizeof hello) || hello.kind != Kind::hello) {
            throw_errno(ECHILD, "make a shepherd for a child: it ended before it was ready");
        }
        shepherd.subreaper_error = hello.value;
        shepherd.lists_children = hello.pid != 0;
        return shepherd;
    }

    void give_back(Shepherd shepherd) noexcept {
        const std::lock_guard lock(mutex_);
        if (!link_) return;
        try {
            idle_.push_back(std::move(shepherd));
        } catch (...) {
            // Out of memory: the shepherd ends as its link closes.
        }
    }

    void expect(std::size_t runs) noexcept {
        char packet[1 + sizeof runs] = {runs_at_once};
        std::memcpy(packet + 1, &runs, sizeof runs);
        const std::lock_guard lock(mutex_);
        if (link_) ::send(fd_of(link_), packet, sizeof packet, MSG_NOSIGNAL);
    }

    void tell(char what, const std::filesystem::path& directory) noexcept {
        if (!link_) return;
        try {
            const std::string packet = what + path_to_utf8(directory);
            ::send(fd_of(link_), packet.data(), packet.size(), MSG_NOSIGNAL);
        } catch (...) {
            // Out of memory: the directory is not known to the keeper.
        }
    }

private:
    pid_t pid_ = 0;
    PipeEnd link_;
    PipeEnd life_;  // ends when the keeper does
    std::mutex mutex_;
    std::vector<Shepherd> idle_;
};

Link& link() {
    static Link one;
    return one;
}

}  // namespace

void start() noexcept {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) link().start();
}

void finish() noexcept {
    link().finish();
}

void expect_runs_at_once(std::size_t runs) noexcept {
    link().expect(runs);
}

void remove_if_left(const std::filesystem::path& directory) noexcept {
    link().tell(home_made, directory);
}

void forget(const std::filesystem::path& directory) noexcept {
    link().tell(home_gone, directory);
}

std::optional<Shepherd> take_shepherd() {
    return link().take();
}

void give_back(Shepherd shepherd) noexcept {
    link().give_back(std::move(shepherd));
}

std::string unreached(const Shepherd& shepherd) {
    if (shepherd.subreaper_error != 0) {
        return "the system refused to let the suite adopt what the child starts (a child subreaper: " +
               std::generic_category().message(shepherd.subreaper_error) + ")";
    }
    if (!shepherd.lists_children) return "/proc does not list the processes the child starts";
    return {};
}

}  // namespace support::keeper
