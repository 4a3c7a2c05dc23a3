#pragma once

// Reading and writing whole files, and replacing one atomically; the system
// calls sit behind file_output.hpp.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

namespace support {

// What to hand the system's file calls (std::filesystem, streams) for
// `path`: on Windows its extended-length form (win32::extended_path), which
// reaches files beyond MAX_PATH characters and names as they are written;
// elsewhere `path` itself. Only for the calls: messages show `path`. Throws
// std::system_error naming the path when it cannot be resolved.
std::filesystem::path file_system_path(const std::filesystem::path& path);

// Writes exactly `bytes` to `path`, creating the file or truncating it.
// Throws std::system_error naming the path.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The same with the contents put out by `write`, which may write a part at a
// time, so that large contents are never held whole. A failed write sets the
// stream's state; what `write` throws passes through, the file half written.
void write_file(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write);

// Puts the contents `write` puts out where `path` names, as the user named
// it. Links at its end (a link to a link, a dangling one) are followed by
// hand, at most 40 of them, a relative one from its own folder, and what
// they name is replaced. A file is replaced whole: the contents are written
// to a new file beside it, which is then renamed over it, so that it never
// holds part of them. An open descriptor's name (/dev/stdout, /dev/fd/N),
// a device, a pipe, and on Windows a device name (NUL, CON, \\.\NUL) are
// written in place, never replaced; through a descriptor's name, as that
// descriptor writes (appending when it appends). Throws std::system_error
// naming the file that failed; on any way out but success the new file is
// removed first. Thread-safe.
void write_file_replacing(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write);

// Whether write_file_replacing could put contents where `path` names: makes
// and removes the new file it would write beside a file, refuses a folder
// and, on Windows, a file another program holds open so that it cannot be
// replaced, and checks that a descriptor's name names one open for writing;
// a device or pipe is not tried. Throws std::system_error naming the path when it
// could not.
void check_replaceable(const std::filesystem::path& path);

// For a process about to end without unwinding (on an interrupt): removes the
// new files that write_file_replacing and check_replaceable have beside their
// targets at this moment, and holds back for good any thread about to make
// another, so that none is left. Returns once they are gone; a failure to
// remove one is left unsaid. Thread-safe, but not for a signal handler.
void abandon_replacements() noexcept;

}  // namespace support
