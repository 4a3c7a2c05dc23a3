// POSIX half of spawn.hpp: the portable start (posix_spawn into a process
// group of its own), its waits and the ending of that group, and the choice
// of start. Only code that works on every POSIX system; what only Linux can
// do lives in spawn_linux.cpp.

#include "support/spawn.hpp"

#include "support/environment.hpp"
#include "support/posix_args.hpp"
#include "support/program_format.hpp"
#include "support/spawn_posix.hpp"
#include "support/this_process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support::spawn {
namespace {

using posix::fd_of;
using posix::throw_errno;

class FileActions {
public:
    FileActions() {
        if (const int rc = ::posix_spawn_file_actions_init(&actions_)) throw_errno(rc, "posix_spawn_file_actions_init");
    }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void dup2(int fd, int target) {
        const int rc = ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
        if (rc != 0) throw_errno(rc, "posix_spawn_file_actions_adddup2");
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The child starts in a process group of its own, with every signal at its
// default disposition and none blocked, whatever the test process or its
// worker thread had.
class Attributes {
public:
    Attributes() {
        if (const int rc = ::posix_spawnattr_init(&attr_)) throw_errno(rc, "posix_spawnattr_init");
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setpgroup(&attr_, 0);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    ~Attributes() { ::posix_spawnattr_destroy(&attr_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// A child started by posix_spawn, leading a process group of its own: what
// it starts is ended with the group, and what left the group is out of reach.
class GroupProcess final : public Process {
public:
    GroupProcess(pid_t pid, std::string unreached) : pid_(pid), unreached_(std::move(unreached)) {}
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;
    ~GroupProcess() override {
        if (status_) return;
        kill_group();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    ExitStatus wait() override {
        if (status_) return *status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) throw_errno(errno, "wait for process " + std::to_string(pid_));
        }
        return reaped(status);
    }

    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) override {
        if (status_) return status_;
        // No portable call waits for a child with a limit: a short sleep
        // between looks instead.
        while (true) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done < 0 && errno != EINTR) throw_errno(errno, "wait for process " + std::to_string(pid_));
            if (done == pid_) return reaped(status);
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void request_end() noexcept override { kill_group(); }

    std::string unreached() const override { return unreached_; }

    std::vector<Leftover> end_run() override {
        std::vector<Leftover> leftovers;
        {
            const std::lock_guard lock(mutex_);
            // The group's id is not reused while a process is in it, so the
            // kill can reach no other group.
            if (status_ && ::kill(-pid_, 0) == 0) leftovers.push_back({pid_, "process group " + std::to_string(pid_)});
        }
        kill_group();
        if (!status_) wait();
        // What was killed is gone before the run is over, so that nothing of
        // it is seen alive afterwards. Its parent, not this process, reaps
        // it: only a look tells, a short while apart, for a while at most.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!leftovers.empty() && ::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return leftovers;
    }

private:
    ExitStatus reaped(int status) {
        const std::lock_guard lock(mutex_);
        status_ = posix::decode_wait_status(status);
        return *status_;
    }

    void kill_group() noexcept {
        const std::lock_guard lock(mutex_);
        ::kill(-pid_, SIGKILL);
    }

    const pid_t pid_;
    const std::string unreached_;
    std::mutex mutex_;
    std::optional<ExitStatus> status_;  // once reaped; set and read by the waiting thread only
};

Child start_in_group(const Request& request, const posix::Launch& launch, std::string unreached) {
    // The pipes are declared inside the lock's scope, so on every way out
    // the child's ends are closed before another thread may spawn.
    const std::lock_guard lock(posix::spawn_mutex);
    posix::restore_sigchld();
    posix::StreamPipes pipes;
    pid_t pid = 0;
    const int error = posix::spawn_in_own_group(launch.argv(), launch.envp(), fd_of(pipes.in.read),
                                                fd_of(pipes.out.write), fd_of(pipes.err.write), pid);
    if (error != 0) posix::throw_start_failure(error, request.program.string());
    auto process = std::make_unique<GroupProcess>(pid, std::move(unreached));
    pipes.close_child_ends();
    return Child(std::move(process), std::move(pipes.in.write), std::move(pipes.out.read), std::move(pipes.err.read));
}

}  // namespace

namespace posix {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Launch::Launch(std::vector<std::string> args, std::vector<std::string> env)
    : args_(std::move(args)), env_(std::move(env)), argv_(pointers(args_)), envp_(pointers(env_)) {}

int spawn_in_own_group(char* const* argv, char* const* envp, int in, int out, int err, pid_t& pid,
                       const char* path) noexcept {
    try {
        const Attributes attributes;
        FileActions actions;
        actions.dup2(in, 0);
        actions.dup2(out, 1);
        actions.dup2(err, 2);
        // The program's path as given, a relative one from the working
        // directory: never a PATH search, which could start another program.
        return ::posix_spawn(&pid, path != nullptr ? path : argv[0], actions.get(), attributes.get(), argv, envp);
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

void throw_start_failure(int error, const std::string& program) {
    std::string what = "start " + program;
    // Exec format error: a program for another system, which it names.
    if (error == ENOEXEC) {
        if (const std::string format = program_format_of(program); !format.empty()) {
            what += " (" + format + ", which this system cannot run itself: start it through an emulator)";
        }
    }
    // The system says the same for a script whose interpreter is missing as
    // for a missing script: the first line tells them apart.
    if (error == ENOENT || error == ENOEXEC || error == EACCES) {
        std::ifstream file(program, std::ios::binary);
        std::string line;
        if (file && std::getline(file, line) && line.starts_with("#!")) {
            std::string interpreter = line.substr(2);
            interpreter.erase(0, interpreter.find_first_not_of(" \t"));
            const bool windows_line_end = !interpreter.empty() && interpreter.back() == '\r';
            interpreter = interpreter.substr(0, interpreter.find_first_of(" \t\r"));
            if (windows_line_end) {
                what += " (a script with Windows line ends: its first line names the interpreter \"" + interpreter +
                        "\\r\", carriage return included; convert the script to LF line ends)";
            } else if (!interpreter.empty() && ::access(interpreter.c_str(), X_OK) != 0) {
                what += " (a script whose interpreter " + interpreter + ", named on its first line, " +
                        (errno == ENOENT ? "does not exist" : "cannot be run") + ")";
            }
        }
    }
    throw_errno(error, what);
}

ExitStatus decode_wait_status(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return ExitStatus{static_cast<std::uint32_t>(128 + signal), signal};
    }
    return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(status)), 0};
}

}  // namespace posix

Child::~Child() {
    if (!process_) return;
    try {
        process_->end_run();
    } catch (...) {
        // Out of memory naming what is left: the process's own destructor
        // still ends and reaps the child.
    }
}

std::string unreached_by_an_end() {
#if SUPPORT_HAVE_TREE_START
    return posix::tree_unreached();
#else
    return {};
#endif
}

std::string shown_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    return posix_command_line(program.string(), args);
}

Child start(const Request& request) {
    std::vector<std::string> arg_strings;
    arg_strings.reserve(request.args.size() + 1);
    arg_strings.push_back(request.program.string());
    arg_strings.insert(arg_strings.end(), request.args.begin(), request.args.end());
    const posix::Launch launch(std::move(arg_strings), merge_environment(environment_entries(), request.overrides));
#if SUPPORT_HAVE_TREE_START
    if (std::optional<Child> child = posix::start_holding_tree(request, launch)) return std::move(*child);
    return start_in_group(request, launch, std::string(posix::no_keeper));
#else
    return start_in_group(request, launch, {});
#endif
}

}  // namespace support::spawn
