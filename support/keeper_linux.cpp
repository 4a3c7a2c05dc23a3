// Linux keeper of keeper.hpp: a single-threaded process forked at the start
// of the program, out of its process group, that forks the shepherds of the
// runs and ends what is left when the program dies; each shepherd is an
// ordinary single-threaded process too, the subreaper of one run at a time,
// which starts the child and ends its whole tree (shepherd_linux.cpp,
// tree_linux.cpp).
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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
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
using spawn::posix::throw_errno;

// What the program says to the keeper, one packet each: a byte, then what
// it needs.
constexpr char want_shepherd = 'W';  // then the handouts taken, a std::uint64_t
constexpr char runs_at_once = 'N';   // then a std::size_t
constexpr char take_homes = 'T';     // the homes' link is full: take what it holds
// On the homes' link, a byte, then a path. The keeper reads it only when
// told to and as it ends, so that a home made or removed wakes nobody.
constexpr char home_made = 'H';
constexpr char home_gone = 'F';
// Shepherds kept at most, whatever the program expects.
constexpr std::size_t most_expected = 256;

// What the keeper says first: whether it, and so each shepherd, may adopt
// what a child leaves.
struct KeeperHello {
    std::int32_t mark = 'K';
    std::int32_t subreaper_error = 0;
    std::int32_t lists_children = 0;
};

// What the keeper answers a want with, or sends ahead: the shepherd's id,
// its link attached.
struct Handout {
    std::int32_t mark = 'S';
    std::int32_t error = 0;  // why no shepherd could be made, or 0
    std::int32_t pid = 0;
};

// ---- the keeper

class KeeperProcess {
public:
    KeeperProcess(int link, int life, int homes) : link_(link), life_(life), homes_link_(homes) {}

    [[noreturn]] void serve() {
        // Out of the program's process group, so that what ends the group
        // (a CI runner, timeout -s KILL) leaves the keeper to clean up.
        ::setpgid(0, 0);
        // A name of its own, so that what kills the program by its name
        // (pkill -x) leaves the keeper to clean up after it; and deaf to
        // the signals that end a session, and to SIGTERM, which pkill -f
        // sends to every process started as the program: the program's own
        // end is what ends the keeper. The shepherds inherit both.
        ::prctl(PR_SET_NAME, "intake-keeper");
        for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGTERM}) ::signal(signal, SIG_IGN);
        // Holding none of the program's standard streams: a pipe reading
        // them ends with the program.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2 && null >= 0; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
        take_child_signal();
        KeeperHello hello;
        hello.subreaper_error = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : errno;
        hello.lists_children = ::access(("/proc/" + std::to_string(::getpid()) + "/task").c_str(), R_OK) == 0;
        ::send(link_, &hello, sizeof hello, MSG_NOSIGNAL);
        // Before any shepherd is made, so that each starts its children the
        // cheaper way where that tells a failed start.
        learn_how_starts_fail();
        top_up();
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
        char packet[1 + 64] = {};
        // MSG_TRUNC gives the packet's whole length: one longer than any
        // word is dropped whole.
        const ssize_t got = ::recv(link_, packet, sizeof packet, MSG_TRUNC);
        if (got <= 0) shut_down();
        if (got > static_cast<ssize_t>(sizeof packet)) return;
        const std::string_view word(packet + 1, static_cast<std::size_t>(got - 1));
        std::uint64_t received = 0;
        if (packet[0] == want_shepherd && word.size() == sizeof received) {
            std::memcpy(&received, word.data(), sizeof received);
            // One sent and not yet taken is on its way to the program.
            if (received >= sent_) send_one();
        }
        if (packet[0] == runs_at_once && word.size() == sizeof expected_) {
            std::memcpy(&expected_, word.data(), sizeof expected_);
            top_up();
        }
        if (packet[0] == take_homes) take_what_homes_say();
    }

    // Everything the homes' link holds now, in the order it was said.
    void take_what_homes_say() {
        char packet[1 + 8192];
        while (true) {
            // MSG_TRUNC gives the packet's whole length: a path cut short
            // could name a folder above the home.
            const ssize_t got = ::recv(homes_link_, packet, sizeof packet, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            if (got > static_cast<ssize_t>(sizeof packet)) continue;
            std::string path(packet + 1, static_cast<std::size_t>(got - 1));
            if (packet[0] == home_made) homes_.insert(std::move(path));
            if (packet[0] == home_gone) homes_.erase(path);
        }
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
                ::close(homes_link_);
                ::close(fd_of(ours.release()));
                ::close(fd_of(voice.release()));
                for (Held& one : shepherds_) ::close(fd_of(one.voice.release()));
                serve_as_shepherd(fd_of(theirs));
            }
            handout.pid = pid;
            if (pid > 0) shepherds_.push_back({pid, std::move(voice)});
        }
        handout.error = handout.pid > 0 ? 0 : errno;
        const int fd = fd_of(ours);
        // A program that cannot be told is gone: no more are made for it.
        if (send_with_fds(link_, &handout, sizeof handout, &fd, handout.pid > 0 ? 1 : 0)) {
            ++sent_;
        } else {
            shutting_down_ = true;
        }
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
        take_what_homes_say();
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
    const int homes_link_;
    std::vector<Held> shepherds_;
    std::size_t expected_ = 1;
    std::uint64_t sent_ = 0;  // handouts sent, failures included
    bool shutting_down_ = false;
    std::set<std::string> homes_;
    std::vector<std::pair<pid_t, int>> pending_;
};

// ---- the program's side

class Link {
public:
    void start() noexcept {
        int pair[2] = {-1, -1};
        int life[2] = {-1, -1};
        int homes[2] = {-1, -1};
        const bool made = ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0 &&
                          ::pipe2(life, O_CLOEXEC) == 0 &&
                          ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, homes) == 0;
        const auto close_all = [&] {
            for (const int fd : {pair[0], pair[1], life[0], life[1], homes[0], homes[1]}) {
                if (fd >= 0) ::close(fd);
            }
        };
        if (!made) return close_all();
        // A program started with a standard stream closed would otherwise
        // find one of these in its place.
        for (int* fd : {&pair[0], &pair[1], &life[0], &life[1], &homes[0], &homes[1]}) {
            if (*fd > 2) continue;
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
            ::close(*fd);
            *fd = moved;
            if (moved < 0) return close_all();
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pair[0]);
            ::close(life[0]);
            ::close(homes[0]);
            KeeperProcess(pair[1], life[1], homes[1]).serve();
        }
        ::close(std::exchange(pair[1], -1));
        ::close(std::exchange(life[1], -1));
        ::close(std::exchange(homes[1], -1));
        if (pid < 0) return close_all();
        pid_ = pid;
        link_ = PipeEnd(pair[0]);
        life_ = PipeEnd(life[0]);
        homes_ = PipeEnd(homes[0]);
    }

    ~Link() { finish(); }

    // The program is ending: its idle shepherds and the keeper are let go,
    // and the keeper is waited for, a while at most.
    void let_go() noexcept {
        const std::lock_guard lock(mutex_);
        const std::lock_guard link_lock(link_mutex_);
        idle_.clear();
        link_.close();
    }

    void finish() noexcept {
        let_go();
        if (!life_) return;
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
        life_.close();
    }

    // Why a run's end reaches only the child's group; empty when it
    // reaches all; no value without a keeper.
    std::optional<std::string> unreached() {
        const std::lock_guard lock(mutex_);
        if (!link_ || !take_hello()) return std::nullopt;
        return keeper::unreached(hello_->subreaper_error, hello_->lists_children != 0);
    }

    std::optional<Shepherd> take() {
        const std::lock_guard lock(mutex_);
        if (!link_) return std::nullopt;
        if (!take_hello()) throw_errno(ECHILD, "ask the keeper for a shepherd: the keeper is gone");
        if (!idle_.empty()) {
            Shepherd shepherd = std::move(idle_.back());
            idle_.pop_back();
            return shepherd;
        }
        // One the keeper sent ahead, else one asked for now.
        Handout handout;
        PipeEnd fd;
        if (receive_with_fds(fd_of(link_), &handout, sizeof handout, &fd, 1, MSG_DONTWAIT) < 0) {
            // Saying how many have come lets the keeper tell one on its way
            // from one it must make.
            char want[1 + sizeof received_] = {want_shepherd};
            std::memcpy(want + 1, &received_, sizeof received_);
            if (::send(fd_of(link_), want, sizeof want, MSG_NOSIGNAL) != sizeof want) {
                throw_errno(errno, "ask the keeper for a shepherd");
            }
            if (receive_with_fds(fd_of(link_), &handout, sizeof handout, &fd, 1) < 0) {
                throw_errno(ECHILD, "ask the keeper for a shepherd: the keeper is gone");
            }
        }
        ++received_;
        if (handout.error != 0 || !fd) throw_errno(handout.error, "make a shepherd for a child");
        Shepherd shepherd;
        shepherd.pid = handout.pid;
        // Its first word, whether it can adopt what the child leaves, comes
        // with the first run's records: the start need not wait for it.
        shepherd.link = PipeEnd(spawn::posix::above_standard_streams(fd_of(fd.release())));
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
        const std::lock_guard lock(link_mutex_);
        if (link_) ::send(fd_of(link_), packet, sizeof packet, MSG_NOSIGNAL);
    }

    void tell(char what, const std::filesystem::path& directory) noexcept {
        // Not the pool's lock, which a start may hold while the keeper forks.
        const std::lock_guard lock(link_mutex_);
        if (!link_) return;
        try {
            const std::string packet = what + path_to_utf8(directory);
            // Queued for the keeper's end; only a full queue wakes it, to
            // take what is there.
            if (::send(fd_of(homes_), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return;
            const char take = take_homes;
            if (::send(fd_of(link_), &take, 1, MSG_NOSIGNAL) != 1) return;
            ::send(fd_of(homes_), packet.data(), packet.size(), MSG_NOSIGNAL);
        } catch (...) {
            // Out of memory: the directory is not known to the keeper.
        }
    }

private:
    pid_t pid_ = 0;
    PipeEnd link_;
    PipeEnd life_;           // ends when the keeper does
    PipeEnd homes_;          // the homes made and removed, read by the keeper as it ends
    std::mutex mutex_;       // the pool, and what is read from the link
    std::mutex link_mutex_;  // the link's closing, against a word sent meanwhile
    std::vector<Shepherd> idle_;
    std::uint64_t received_ = 0;  // handouts taken from the keeper
    std::optional<KeeperHello> hello_;

    // The keeper's first word, read once; false when it is gone. With mutex_ held.
    bool take_hello() {
        if (hello_) return true;
        KeeperHello hello;
        ssize_t got = 0;
        while ((got = ::recv(fd_of(link_), &hello, sizeof hello, 0)) < 0 && errno == EINTR) {
        }
        if (got != sizeof hello || hello.mark != 'K') return false;
        hello_ = hello;
        return true;
    }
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

void let_go() noexcept {
    link().let_go();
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

std::string unreached(int subreaper_error, bool lists_children) {
    if (subreaper_error != 0) {
        return "the system refused to let the suite adopt what the child starts (a child subreaper: " +
               std::generic_category().message(subreaper_error) + ")";
    }
    if (!lists_children) return "/proc does not list the processes the child starts";
    return {};
}

std::optional<std::string> unreached_by_the_keeper() {
    return link().unreached();
}

}  // namespace support::keeper
