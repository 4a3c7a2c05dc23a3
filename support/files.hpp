#pragma once

#include <filesystem>
#include <string_view>

namespace support {

// Writes exactly `bytes` to `path`, creating the file or truncating it.
// Throws std::system_error naming the path.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace support
