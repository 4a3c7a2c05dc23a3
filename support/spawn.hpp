#pragma once

// The platform seam of Command::run: starting a child on three pipes, moving
// bytes through them, waiting, and ending what the child started. The POSIX
// half is pipes_posix.cpp with spawn_posix.cpp, and spawn_linux.cpp where the
// system can hold a process tree; the Windows half is spawn_win32.cpp. The
// ordering of threads lives in command.cpp.

#include "support/bytes.hpp"
#include "support/exit_status.hpp"
#include "support/leftover.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// What a platform holds of a started child and of every process it starts.
// Implemented by each way of starting one; used only through Child.
class Process {
public:
    virtual ~Process() = default;

    // Waits for the child itself to end. Throws std::system_error, also for
    // a program that could not start where start() did not wait to know.
    virtual ExitStatus wait() = 0;
    // Waits until `deadline` at most; no value when the child still runs.
    // Throws as wait() does.
    virtual std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) = 0;
    // Asks for the child and everything it started to be ended, and returns
    // at once. Thread-safe, also while another thread waits.
    virtual void request_end() noexcept = 0;
    // Ends whatever of the run still runs, the child included, and returns
    // once all of it has ended, or what would not end has been given up on:
    // the processes other than the child that were still running and ended.
    virtual std::vector<Leftover> end_run() = 0;
    // After end_run: what did not end within its patience (the child too,
    // whose wait then gives the SIGKILL it will die of).
    virtual std::vector<Leftover> unended() { return {}; }
    // Why an end of this run reaches only the child's process group, for
    // people: empty when it reaches every process the child starts.
    virtual std::string unreached() const { return {}; }
    // Whether the child was stopped for using a terminal (the run was then
    // ended).
    virtual TerminalStop terminal_stop() const { return TerminalStop::none; }
};

// A started child and the parent's ends of its standard streams. Destroying
// one ends whatever of its run still runs and reaps it, on every way out.
class Child {
public:
    Child(std::unique_ptr<Process> process, PipeEnd in, PipeEnd out, PipeEnd err)
        : in(std::move(in)), out(std::move(out)), err(std::move(err)), process_(std::move(process)) {}
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    ExitStatus wait() { return process_->wait(); }
    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) {
        return process_->wait_until(deadline);
    }
    void request_end() noexcept { process_->request_end(); }
    std::vector<Leftover> end_run() { return process_->end_run(); }
    std::vector<Leftover> unended() { return process_->unended(); }
    std::string unreached() const { return process_->unreached(); }
    TerminalStop terminal_stop() const { return process_->terminal_stop(); }

    PipeEnd in;   // write end of the child's standard input
    PipeEnd out;  // read end of the child's standard output
    PipeEnd err;  // read end of the child's standard error

private:
    std::unique_ptr<Process> process_;
};

struct Request {
    const std::filesystem::path& program;
    const std::vector<std::string>& args;  // without the program itself
    const std::vector<std::pair<std::string, std::string>>& overrides;
};

// Makes blocked write_all and read_all calls return as if their pipe had
// ended, for a pipe that something outside the run still holds open. Raised
// by one thread, once; the others only wait on it.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    ~StopSignal() = default;

    void raise() noexcept;
    std::intptr_t native() const { return wait_.native(); }

private:
    PipeEnd wait_;
    PipeEnd raise_;
};

// Starts the child with three fresh 64 KiB pipes, the whole environment plus
// the overrides, and the inherited working directory, in a process group
// (POSIX) or job (Windows) of its own, so that it can be ended with all it
// starts. Holds the process-wide spawn lock from pipe creation until the
// child exists and the parent's copies of the child's ends are closed.
// Throws std::system_error naming the operation and the program; on Linux,
// once a start has worked, a program that cannot be executed is reported so
// by the child's first wait instead, so that the caller goes on meanwhile.
Child start(const Request& request);

// What ending a run cannot reach on this system, and why, as
// Process::unreached says it; empty when an end reaches every process a
// child starts. May start a helper process the first time. Thread-safe.
std::string unreached_by_an_end();

// The command line that start() hands the child, for people to read: on
// Windows the very line the child's argv parser reads, on POSIX each word
// quoted as a POSIX shell would need it to stay one word.
std::string shown_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes all of `bytes`, stopping quietly at the first failure (a child that
// exits without reading is normal) or once `stop` is raised. Never raises SIGPIPE.
void write_all(const PipeEnd& end, std::string_view bytes, const StopSignal& stop) noexcept;

// How a read_all ended.
enum class ReadEnd { ended, failed, out_of_memory, bounded };

// How much a read_all keeps once the child has exited: what the capture held
// then and `most` bytes more. What writes after the child is something the
// child left, and may write for as long as it is let; set by the thread that
// waits for the child, read by the readers.
struct AfterExit {
    std::atomic<bool> exited{false};
    std::size_t most = 4 * 1024 * 1024;
};

// Reads until end of file, or until `stop` is raised, straight into `into`;
// once `after.exited` is set, until `after.most` more bytes have come at
// most (then ReadEnd::bounded). A failed read clears `into`; when memory
// runs out, `into` keeps what it had. Never throws.
ReadEnd read_all(const PipeEnd& end, Bytes& into, const StopSignal& stop, const AfterExit& after) noexcept;

// For the platforms' read_all: whether a capture now `size` bytes long holds
// more than `after` lets it keep, `at_exit` noting its size when the child's
// exit was first seen.
inline bool after_exit_exceeded(const AfterExit& after, std::optional<std::size_t>& at_exit,
                                std::size_t size) noexcept {
    if (!after.exited.load(std::memory_order_acquire)) return false;
    if (!at_exit) at_exit = size;
    return size - *at_exit > after.most;
}

}  // namespace support::spawn
