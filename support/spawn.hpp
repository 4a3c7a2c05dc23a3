#pragma once

// The platform seam of Command::run: starting a child on three pipes, moving
// bytes through them, and waiting. spawn_posix.cpp and spawn_win32.cpp
// implement it; the ordering of threads lives in command.cpp.

#include "support/bytes.hpp"
#include "support/exit_status.hpp"

#include <cstdint>
#include <filesystem>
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
    PipeEnd& operator=(PipeEnd&& other) noexcept;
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
    Child(std::intptr_t process, PipeEnd in, PipeEnd out, PipeEnd err)
        : process_(process), in(std::move(in)), out(std::move(out)), err(std::move(err)) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits for the child to end. Throws std::system_error when waiting fails.
    ExitStatus wait();

private:
    std::intptr_t process_ = PipeEnd::invalid;  // pid on POSIX, HANDLE on Windows

public:
    PipeEnd in;   // write end of the child's standard input
    PipeEnd out;  // read end of the child's standard output
    PipeEnd err;  // read end of the child's standard error
};

struct Request {
    const std::filesystem::path& program;
    const std::vector<std::string>& args;  // without the program itself
    const std::vector<std::pair<std::string, std::string>>& overrides;
};

// Starts the child with three fresh 64 KiB pipes, the whole environment plus
// the overrides, and the inherited working directory. Holds the process-wide
// spawn lock from pipe creation until the child exists and the parent's
// copies of the child's ends are closed. Throws std::system_error naming the
// operation and the program.
Child start(const Request& request);

// Writes all of `bytes`, stopping quietly at the first failure (a child that
// exits without reading is normal). Never raises SIGPIPE.
void write_all(const PipeEnd& end, std::string_view bytes) noexcept;

// Reads until end of file straight into `into`. Returns false, with `into`
// cleared, on a failed read.
bool read_all(const PipeEnd& end, Bytes& into);

}  // namespace support::spawn
