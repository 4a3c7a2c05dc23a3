#pragma once

// What the POSIX half of spawn.hpp shares between its files: the spawn lock,
// pipes made close-on-exec and off the standard streams (pipes_posix.cpp),
// wait statuses (spawn_posix.cpp), and the Linux start (spawn_linux.cpp).
// Only for those files.

#include "support/spawn.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace support::spawn::posix {

// Held from the creation of a child's pipe ends until the parent's copies of
// them are closed, so that no child started meanwhile inherits them.
extern std::mutex spawn_mutex;

// spawn.hpp keeps descriptors as std::intptr_t; these are the one way out
// (in, an int converts by itself).
inline int fd_of(std::intptr_t native) {
    return static_cast<int>(native);
}

inline int fd_of(const PipeEnd& end) {
    return fd_of(end.native());
}

[[noreturn]] void throw_errno(int error, const std::string& what);

struct Pipe {
    PipeEnd read;
    PipeEnd write;
};

// `fd`, or a close-on-exec copy of it above descriptor 2 when it is one of
// those, the original then closed: when the test process runs with a
// standard stream closed, new descriptors take its number.
int above_standard_streams(int fd);

// A close-on-exec pipe with both ends off descriptors 0 to 2. Where the flag
// cannot be set with the pipe, the caller holds spawn_mutex.
Pipe cloexec_pipe();

// The pipes of a child's three standard streams, made inside the spawn
// lock's scope: on every way out of it the child's ends are closed before
// another thread may spawn.
struct StreamPipes {
    StreamPipes();
    Pipe in;
    Pipe out;
    Pipe err;

    // Once the child holds its own copies: closes the child's ends here.
    void close_child_ends() noexcept {
        in.read.close();
        out.write.close();
        err.write.close();
    }
};

// Whether a start the system refused with `error` failed for the way it was
// asked for (a sandbox, an emulator) rather than for the program.
inline bool refused_by_system(int error) {
    return error == EINVAL || error == ENOSYS || error == EPERM;
}

// With SIGCHLD ignored the kernel reaps children itself and waitpid can only
// fail, losing every exit code; a parent may hand that disposition down.
void restore_sigchld();

// Throws the std::system_error for a program that could not be started
// with `error`: "start PROGRAM", and for a script whose interpreter is
// missing, what its first line names and, when that ends in a carriage
// return, that the script has Windows line ends.
[[noreturn]] void throw_start_failure(int error, const std::string& program);

// What waitpid's status says: an exit code, or a signal as 128 + its number.
ExitStatus decode_wait_status(int status);

// A child's command line and environment as execve takes them.
class Launch {
public:
    // `args` starts with the program; `env` holds NAME=VALUE entries.
    Launch(std::vector<std::string> args, std::vector<std::string> env);
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    char* const* argv() const { return argv_.data(); }  // into the arguments, null-terminated
    char* const* envp() const { return envp_.data(); }  // into the entries, null-terminated
    const std::vector<std::string>& args() const { return args_; }
    const std::vector<std::string>& env() const { return env_; }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Starts `argv` (the program at `path`, by default argv[0]) with `in`,
// `out` and `err` as its standard streams, in a process group of its own,
// with every signal at its default disposition and none blocked: the errno
// of a failed start, or 0 with `pid` set.
int spawn_in_own_group(char* const* argv, char* const* envp, int in, int out, int err, pid_t& pid,
                       const char* path = nullptr) noexcept;

// Starts the child below a shepherd of the keeper's (keeper.hpp), which
// holds every process the child starts until the run is ended
// (spawn_linux.cpp). No value without a keeper: the caller then starts the
// child in a process group of its own instead. Throws std::system_error when
// the shepherd cannot be had; a program that cannot start is thrown by the
// child's first wait, so that the caller need not wait for it to be executed.
std::optional<Child> start_holding_tree(const Request& request, const Launch& launch);

// What the end of a run started without a keeper cannot reach, and why.
inline constexpr std::string_view no_keeper = "the keeper process that holds the runs could not be started";

// What the end of a run started now could not reach, and why; empty when
// it reaches everything (spawn_linux.cpp).
std::string tree_unreached();

}  // namespace support::spawn::posix
