#pragma once

// Command: a child process to run with its standard streams captured, and
// Output: what it left. The platform half is spawn.hpp.

#include "support/bytes.hpp"
#include "support/exit_status.hpp"
#include "support/leftover.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// What a finished child left: its exit status and every byte it wrote to
// standard output and standard error, unchanged.
struct Output {
    ExitStatus status;
    Bytes out;
    Bytes err;
    // The time limit ran out, and the child and all it started were ended:
    // the streams hold what was written until then.
    bool timed_out = false;
    // How long after its start the child exited by itself; no value when it
    // was ended.
    std::optional<std::chrono::milliseconds> exited_after;
    // After the child had exited, something it started still held its
    // standard output or error when the grace period (or the time limit)
    // ran out, and was ended.
    bool output_held = false;
    // What the child started wrote more than a stream keeps after the
    // child exited (a few MiB), and was ended then: the rest is not kept.
    bool cut_after_exit = false;
    // What the child started that still ran when the run was over: each was
    // ended before run() returned.
    std::vector<Leftover> leftovers;
    // What did not end within the patience once the run was ended, the
    // child among them when its status is the SIGKILL it was sent.
    std::vector<Leftover> unended;
    // Why ending the run reached only the child's process group, for
    // people: empty when it reaches every process the child starts.
    std::string unreached;
    // Whether the child was stopped for using a terminal, after which the
    // run was ended.
    TerminalStop terminal_stop = TerminalStop::none;
    // Why a stream holds less than the child wrote: empty, or that memory
    // ran out, naming the stream and how much it holds. The child was then
    // ended.
    std::string capture_problem;
};

// A child process to start: program, arguments, environment overrides and
// optional standard-input content. Building one touches nothing in the
// process; only run() starts the child.
class Command {
public:
    explicit Command(std::filesystem::path program);

    // Appends one argument (UTF-8); it reaches the child as exactly one argv
    // element, spaces and quotes included.
    Command& arg(std::string value);

    // Sets NAME=VALUE for the child only, replacing NAME from the inherited
    // environment (on Windows regardless of letter case). A later call for
    // the same name replaces the earlier value.
    Command& env(std::string name, std::string value);

    // Sets the bytes written to the child's standard input; replaces any
    // earlier content. Without content the child sees end of input at once.
    Command& stdin_bytes(std::string bytes);

    // Limits the run to `limit`: when it runs out, the child and everything
    // it started, which share its process group (POSIX) or job (Windows),
    // are ended and the run returns with Output::timed_out. Without a limit
    // the run waits as long as it takes.
    Command& time_limit(std::chrono::milliseconds limit);

    // How long the child's output is still read after the child has exited,
    // for what it started and left holding the streams open; whatever still
    // holds them then is ended. Default: one second.
    Command& output_grace(std::chrono::milliseconds grace);

    const std::filesystem::path& program() const { return program_; }
    // The command line as the platform hands it to the child, for people to
    // read (see spawn::shown_command_line).
    std::string command_line() const;
    const std::vector<std::string>& args() const { return args_; }
    const std::vector<std::pair<std::string, std::string>>& overrides() const { return overrides_; }
    // The bytes stdin_bytes() set; no value when none were.
    const std::optional<std::string>& stdin_content() const { return input_; }

    // Starts the child with three pipes, feeds standard input and drains
    // both outputs on worker threads, and waits for it to end, or for
    // time_limit() to run out when one is set; then reads its output for
    // the output_grace() at most, and ends every process it started that
    // still runs (named in Output::leftovers). A non-zero exit is data in
    // Output.
    // Throws std::system_error when the child cannot be started or waited
    // for, or after end_all_children(); with std::errc::invalid_argument,
    // before anything starts, when the program, an argument or an override
    // holds a NUL byte, or an override's name is empty or holds "=".
    // Thread-safe: children started at
    // once by different threads never inherit each other's pipe ends.
    Output run() const;

private:
    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> overrides_;
    std::optional<std::string> input_;
    std::optional<std::chrono::milliseconds> limit_;
    std::chrono::milliseconds grace_ = std::chrono::seconds(1);
};

// Why ending a run reaches only the child's process group on this system,
// for people, as Output::unreached says it; empty when an end reaches every
// process a child starts. Thread-safe.
std::string unreached_by_an_end();

// Ends every child that a Command::run is waiting for, and all that each
// started, as a time limit does; from then on every run throws instead of
// starting a child. For a program that was interrupted. Returns at once,
// never blocks. Thread-safe.
void end_all_children() noexcept;

}  // namespace support
