#pragma once

// The platform seam of Command::run: starting a child on three pipes, moving
// bytes through them, and waiting. spawn_posix.cpp and spawn_win32.cpp
// implement it; the ordering of threads lives in command.cpp.

#include "support/bytes.hpp"
#include "support/exit_status.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::spawn {

// One owned OS pipe end: a file descriptor on POSIX, a HANDLE on Windows.
class PipeEnd {
public:
    PipeEnd() = default;
    explicit PipeEnd(std::intptr_t native) : native_(native) {}
    PipeEnd(PipeEnd&& other) noexcept : native_(std::exchange(other.native_, invalid)) {}
    PipeEnd& operator=(PipeEnd&& other) noexcept {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, invalid);
        }
        return *this;
    }
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd() { close(); }

    void close() noexcept;
    std::intptr_t release() noexcept { return std::exchange(native_, invalid); }
    std::intptr_t native() const { return native_; }
    explicit operator bool() const { return native_ != invalid; }

    static constexpr std::intptr_t invalid = -1;

private:
    std::intptr_t native_ = invalid;
};

// A started child and the parent's ends of its standard streams. Destroying
// a child that was never waited for closes the pipes and then waits for it,
// so no child is left behind on any way out.
class Child {
public:
    Child() = default;
    Child(std::intptr_t process, std::intptr_t group, PipeEnd in, PipeEnd out, PipeEnd err)
        : process_(process), group_(group), in(std::move(in)), out(std::move(out)), err(std::move(err)) {}
    Child(Child&& other) noexcept
        : process_(std::exchange(other.process_, PipeEnd::invalid)),
          group_(std::exchange(other.group_, PipeEnd::invalid)),
          in(std::move(other.in)),
          out(std::move(other.out)),
          err(std::move(other.err)) {}
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits for the child to end. Throws std::system_error when waiting fails.
    ExitStatus wait();

    // Waits until `deadline` at most; no value when the child still runs then.
    // Throws std::system_error when waiting fails.
    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);

    // Ends the child and every process it started, which share its process
    // group (POSIX) or job (Windows); only for a child started in a group of
    // its own. Also after wait(), for what the child left running.
    void terminate() noexcept;

private:
    std::intptr_t process_ = PipeEnd::invalid;  // pid on POSIX, HANDLE on Windows
    std::intptr_t group_ = PipeEnd::invalid;    // process group on POSIX, job HANDLE on Windows

public:
    PipeEnd in;   // write end of the child's standard input
    PipeEnd out;  // read end of the child's standard output
    PipeEnd err;  // read end of the child's standard error
};

struct Request {
    const std::filesystem::path& program;
    const std::vector<std::string>& args;  // without the program itself
    const std::vector<std::pair<std::string, std::string>>& overrides;
    bool own_group = false;  // start the child in a process group or job of its own
};

// A signal that makes blocked write_all and read_all calls return as if their
// pipe had ended, for when a child's descendants keep the pipes open. Raised
// by one thread, once; the others only wait on it.
class Interrupt {
public:
    Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;
    ~Interrupt() = default;

    void raise() noexcept;
    std::intptr_t native() const { return wait_.native(); }

private:
    PipeEnd wait_;
    PipeEnd raise_;
};

// Starts the child with three fresh 64 KiB pipes, the whole environment plus
// the overrides, and the inherited working directory. Holds the process-wide
// spawn lock from pipe creation until the child exists and the parent's
// copies of the child's ends are closed. Throws std::system_error naming the
// operation and the program.
Child start(const Request& request);

// The command line that start() hands the child, for people to read: on
// Windows the very line the child's argv parser reads, on POSIX each word
// quoted as a POSIX shell would need it to stay one word.
std::string shown_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes all of `bytes`, stopping quietly at the first failure (a child that
// exits without reading is normal) or once `stop` is raised. Never raises SIGPIPE.
void write_all(const PipeEnd& end, std::string_view bytes, const Interrupt* stop = nullptr) noexcept;

// Reads until end of file, or until `stop` is raised, straight into `into`.
// Returns false, with `into` cleared, on a failed read.
bool read_all(const PipeEnd& end, Bytes& into, const Interrupt* stop = nullptr);

}  // namespace support::spawn
