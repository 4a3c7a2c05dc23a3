// POSIX half of child_platform.hpp: bytes are bytes already.

#include "child_platform.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace child {
namespace {

// A process of a storm with `share` processes to make, itself among them:
// tells it is up (and, once, that a fork failed), forks the rest in two
// halves, each child going on with its half, then sleeps for good. It only
// writes, forks and sleeps, as a copy of a single-threaded process may.
[[noreturn]] void storm_process(unsigned share, int up) {
    while (true) {
        (void)!::write(up, "u", 1);
        const unsigned rest = share - 1;
        bool told = false;
        bool forked = false;  // this is a child, which goes on with its half
        for (const unsigned half : {rest / 2, rest - rest / 2}) {
            if (half == 0) continue;
            pid_t pid = 0;
            while ((pid = ::fork()) < 0) {
                if (!told) (void)!::write(up, "f", 1);
                told = true;
                const timespec pause{0, 1000 * 1000};
                ::nanosleep(&pause, nullptr);
            }
            if (pid == 0) {
                share = half;
                forked = true;
                break;
            }
        }
        if (!forked) break;
    }
    while (true) ::pause();
}

// A link of a fork-and-exit chain: every millisecond it forks the next link
// and exits, so that the chain's one live process keeps moving.
[[noreturn]] void chain_link() {
    while (true) {
        const timespec pause{0, 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        if (::fork() > 0) ::_exit(0);
    }
}

// Makes this forked process one that holds none of its parent's streams and
// has left its session.
void leave_session() {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::setsid();
}

}  // namespace

void binary_stdio() {}

// With argc 0 there is no program name to skip; starting at argv + 1 would then put the range's
// start past its end.
std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::string raw_environment() {
    std::string bytes;
    // The NUL keeps entries apart even when a value holds a newline: A=1 and B=2 give eight bytes.
    for (char** entry = environ; *entry != nullptr; ++entry) bytes.append(*entry).append(1, '\0');
    return bytes;
}

// A variable set to nothing yields an empty string, not an absent value.
std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> stray_pipes() {
    std::vector<std::string> pipes;
    // The listing includes the descriptor that reads this directory; the FIFO test below drops it,
    // as it does files and sockets.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat info;
        if (fd > 2 && ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) pipes.push_back(std::to_string(fd));
    }
    return pipes;
}

namespace {

// Only calls safe in a signal handler. The write that met the limit never
// returns, so its caller never sees the failure and goes no further.
extern "C" void hold_writer(int) {
    ::raise(SIGSTOP);
    while (true) ::pause();
}

}  // namespace

void hold_at_file_size_limit() {
    // A write past the limit raises SIGXFSZ in the thread that made it.
    struct sigaction hold {};
    hold.sa_handler = hold_writer;
    sigemptyset(&hold.sa_mask);
    if (::sigaction(SIGXFSZ, &hold, nullptr) != 0) {
        throw std::runtime_error("cannot catch SIGXFSZ: " + std::string(std::strerror(errno)));
    }
}

// The abort ends the process should raise return, as it does when SIGSEGV is ignored, and so keeps
// the [[noreturn]] promise.
void crash() {
    std::raise(SIGSEGV);
    std::abort();
}

void fork_storm(unsigned count) {
    if (count == 0) return;
    int up[2];
    if (::pipe(up) != 0)
        throw std::runtime_error("cannot start a fork storm: pipe: " + std::string(std::strerror(errno)));
    const pid_t root = ::fork();
    if (root == 0) {
        ::close(up[0]);
        leave_session();
        // Those that tell of themselves after this process stopped listening
        // must live on.
        ::signal(SIGPIPE, SIG_IGN);
        storm_process(count, up[1]);
    }
    const int error = errno;
    ::close(up[1]);
    if (root < 0) {
        ::close(up[0]);
        throw std::runtime_error("cannot start a fork storm: fork: " + std::string(std::strerror(error)));
    }
    for (unsigned seen = 0; seen < count;) {
        char byte = 0;
        const ssize_t got = ::read(up[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 'f') break;
        ++seen;
    }
    ::close(up[0]);
}

void fork_chains(unsigned count) {
    if (count == 0) return;
    int up[2];
    if (::pipe(up) != 0)
        throw std::runtime_error("cannot start fork chains: pipe: " + std::string(std::strerror(errno)));
    const pid_t first = ::fork();
    if (first == 0) {
        ::close(up[0]);
        leave_session();
        for (unsigned i = 1; i < count; ++i) {
            if (::fork() == 0) break;
        }
        (void)!::write(up[1], "u", 1);
        ::close(up[1]);
        chain_link();
    }
    const int error = errno;
    ::close(up[1]);
    if (first < 0) {
        ::close(up[0]);
        throw std::runtime_error("cannot start fork chains: fork: " + std::string(std::strerror(error)));
    }
    // Each chain says once that it runs; the pipe ends early only if one
    // could not be forked.
    for (unsigned seen = 0; seen < count;) {
        char byte = 0;
        const ssize_t got = ::read(up[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ++seen;
    }
    ::close(up[0]);
}

void signal_parent(bool stop) {
    if (::kill(::getppid(), stop ? SIGSTOP : SIGKILL) != 0) {
        throw std::runtime_error("cannot signal the parent: " + std::string(std::strerror(errno)));
    }
}

void leave_running(bool detached, const std::string& ms, const std::string& mark) {
    // posix_spawn rather than fork, so that it works in a sandbox that only
    // lets the C library's own start through.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (detached) {
        for (int fd = 0; fd <= 2; ++fd) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string leftover = "--leftover";
    std::string sleep = ms;
    std::string file = mark;
    char* const argv[] = {const_cast<char*>(self.c_str()), leftover.data(), sleep.data(), file.data(), nullptr};
    pid_t pid = 0;
    int rc = 0;
    // EAGAIN and ENOMEM: the system is short of processes or memory for now.
    for (int tries = 1;; ++tries) {
        rc = ::posix_spawn(&pid, self.c_str(), &actions, &attributes, argv, environ);
        if ((rc != EAGAIN && rc != ENOMEM) || tries == refused_tries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << tries));
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    const std::string reason = "cannot start a leftover: " + std::string(std::strerror(rc));
    if (rc == EAGAIN || rc == ENOMEM) {
        throw SystemRefused(reason + " (each of " + std::to_string(refused_tries) + " tries)");
    }
    if (rc != 0) throw std::runtime_error(reason);
}

std::string hand_stdout_to(const std::string&) {
    throw std::runtime_error("handing a descriptor to another process is not done on POSIX");
}

}  // namespace child
