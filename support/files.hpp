#pragma once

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

// Writes the contents as write_file does to a new file beside `path`, then
// renames it over `path`, so that `path` never holds part of them. A link is
// followed and what it names replaced; a device or pipe is written in place.
// Throws std::system_error naming the file that failed; on any way out but
// success the new file is removed first.
void write_file_replacing(const std::filesystem::path& path, const std::function<void(std::ostream&)>& write);

// Whether write_file_replacing could replace `path`: makes and removes the
// new file it would write, and refuses a folder at `path`; a device or pipe
// is not tried. Throws std::system_error naming the file when it could not.
void check_replaceable(const std::filesystem::path& path);

}  // namespace support
