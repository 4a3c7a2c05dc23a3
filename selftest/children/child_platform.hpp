#pragma once

// What a child program needs from its platform to report exactly what it was
// given: child_platform_posix.cpp and child_platform_win32.cpp.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace child {

// Makes standard input, output and error carry bytes unchanged (on Windows
// they translate line ends and stop at Ctrl-Z otherwise).
void binary_stdio();

// argv without the program name, in UTF-8 as the platform parsed it.
std::vector<std::string> arguments(int argc, char** argv);

// Every NAME=VALUE of this process's environment, in UTF-8 and block order.
std::vector<std::string> environment();

// The same entries as the system keeps them, each ended by a NUL: on
// Windows UTF-16 code units, two bytes each, low byte first, unpaired
// surrogates and all; elsewhere the bytes.
std::string raw_environment();

// The value of environment variable `name` in UTF-8, or no value when unset.
std::optional<std::string> variable(const std::string& name);

// Pipes this process holds besides its standard streams, which it can only
// have inherited: descriptor numbers on POSIX (Linux), handle values below
// stray_pipe_limit on Windows.
std::vector<std::string> stray_pipes();
inline constexpr unsigned stray_pipe_limit = 0x2000;

// Starts a process that outlives this one: a copy of this program run as
// `PROGRAM --leftover MS MARK`, which sleeps MS milliseconds and then writes
// MARK. Held: it keeps this process's standard streams. Detached: it holds
// none of them and leaves this process's session or console (POSIX: setsid,
// streams on /dev/null; Windows: DETACHED_PROCESS, nothing inherited).
// Returns once it was started. A start the system refuses for want of
// resources or by an internal error, as under load, is tried again a few
// times; throws SystemRefused when each try was refused so, and
// std::runtime_error when it cannot be started for any other reason.
void leave_running(bool detached, const std::string& ms, const std::string& mark);

// Gives process `pid` a duplicate of this process's standard output, as a
// program that hands its output to a service does, and returns the handle's
// value in that process. Windows only: elsewhere it throws
// std::runtime_error, as it does when the process cannot be opened.
std::string hand_stdout_to(const std::string& pid);

// What a child throws when the machine, not what it was asked, failed it:
// a call the system refused each time it was tried.
struct SystemRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How many times a child tries a call the system refuses before it gives up.
inline constexpr int refused_tries = 5;

// From now on the write that meets the file size limit (RLIMIT_FSIZE, as
// with_limits sets it) holds this process there for a test: it stops the
// process (SIGSTOP), and once the process is continued, keeps the thread that
// wrote in the signal's handler for good while the others run on. Throws
// std::runtime_error when it cannot be set up, and on Windows, which has no
// such limit.
void hold_at_file_size_limit();

// Starts a fork storm of `count` processes that hold none of this process's
// streams and leave its session: a tree in which each forks its share of
// the rest, retrying every millisecond while a fork fails, and then sleeps
// for good. Returns once all `count` are up, or once a fork failed (a limit
// on processes was reached while the rest go on trying). POSIX only: throws
// std::runtime_error elsewhere, or when the storm cannot start.
void fork_storm(unsigned count);

// Starts `count` fork-and-exit chains that hold none of this process's
// streams and leave its session: each has one live process at a time, which
// every millisecond forks the next and exits. Returns once all run. POSIX
// only: throws std::runtime_error elsewhere, or when the chains cannot start.
void fork_chains(unsigned count);

// Sends this process's parent SIGSTOP (`stop`) or SIGKILL. POSIX only:
// throws std::runtime_error elsewhere.
void signal_parent(bool stop);

// Ends the process as a crash does: with an access violation on Windows,
// with SIGSEGV elsewhere.
[[noreturn]] void crash();

}  // namespace child
