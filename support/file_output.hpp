#pragma once

// The platform seam of files.hpp: files opened for writing, the names a
// platform writes in place whatever they name, and the rename that replaces
// a file. files_posix.cpp and files_win32.cpp implement it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace support::file_output {

// How OutputFile opens its path.
enum class Open {
    truncate,  // creates the file or empties it
    in_place,  // writes what is there as it is: a device, a pipe, an open descriptor's name
};

// A file open for writing, closed when destroyed if close() was not called.
// Move-only.
class OutputFile {
public:
    // Opens `path` as `how` says. Throws std::system_error naming it.
    OutputFile(const std::filesystem::path& path, Open how);

    // Creates `path` as a new file, with the permissions truncate gives one,
    // or returns nothing, touching nothing, when anything is there already.
    // Throws std::system_error naming it for any other failure.
    static std::optional<OutputFile> create_new(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::filesystem::path& path() const { return path_; }

    // Writes all `count` bytes at `data`, retrying short writes; the system's
    // error when a write failed, with the bytes before it written.
    std::error_code write_all(const char* data, std::size_t count) noexcept;

    // Closes the file; the system's error when the close failed.
    std::error_code close() noexcept;

private:
    struct Native;
    OutputFile(std::filesystem::path path, std::unique_ptr<Native> native);

    std::filesystem::path path_;
    std::unique_ptr<Native> native_;
};

// Whether `path` is written in place by its name alone, whatever is there:
// on POSIX the name of an open descriptor (/dev/stdout, /dev/stderr,
// /dev/stdin, /dev/fd/N, /proc/self/fd/N), written through that descriptor,
// so that a file the shell opened for appending is appended to; on Windows
// a device's name (windows_device_path).
bool in_place_by_name(const std::filesystem::path& path);

// Checks, without writing, that `path`, which in_place_by_name accepted,
// could be written: on POSIX that its descriptor is open for writing; on
// Windows nothing, as opening a device may have effects of its own. Throws
// std::system_error naming `path` when it could not.
void check_in_place(const std::filesystem::path& path);

// Checks, without writing, that nothing keeps rename_over from replacing a
// file at `path`: on Windows, another program holding it open without
// letting it be deleted; on POSIX nothing can. Throws std::system_error
// naming `path` when something does.
void check_replace_target(const std::filesystem::path& path);

// Renames the file `from` over `to`, which it replaces in one step. Throws
// std::system_error with the system's own error, naming both.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace support::file_output
