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
#include <unistd.h>

extern char** environ;

namespace child {

void binary_stdio() {}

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
    for (char** entry = environ; *entry != nullptr; ++entry) bytes.append(*entry).append(1, '\0');
    return bytes;
}

std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> stray_pipes() {
    std::vector<std::string> pipes;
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

void crash() {
    std::raise(SIGSEGV);
    std::abort();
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
