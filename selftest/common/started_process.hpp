#pragma once

// A program started on its own, so that a test can see it stop, signal it and
// resume it while it runs, with standard input from /dev/null and its output and error
// in files. POSIX only.

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

class StartedProcess {
public:
    // Starts `program` with `args` after its name and the entries of `env`
    // (NAME=VALUE) before this process's own environment, so that they win.
    // Throws std::system_error when it cannot start.
    StartedProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::filesystem::path& out,
                   const std::filesystem::path& err) {
        std::vector<std::string> argv_strings = {program};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<std::string> env_strings = env;
        for (char** entry = environ; *entry != nullptr; ++entry) env_strings.emplace_back(*entry);
        std::vector<char*> argv;
        for (std::string& arg : argv_strings) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env_strings) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The program must meet the signals as any program started from a
        // shell does: at their default action, unblocked.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "start " + program);
    }
    ~StartedProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    void signal(int number) const { ::kill(pid_, number); }

    // Signals the process group the program leads, as `kill -- -PID` does:
    // for a program started through setsid, say.
    void signal_group(int number) const { ::kill(-pid_, number); }

    // Returns once the program has stopped, whoever stopped it, or ended:
    // whether it stopped.
    bool wait_for_stop() const {
        // Looked at, not collected, so that wait() still sees the end.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) return false;
        }
        return info.si_code == CLD_STOPPED;
    }

    // Whether the program has not ended yet; does not wait.
    bool running() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        return info.si_pid == 0;
    }

    // Waits for the program to end; the raw wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};
