#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// Returns `bytes` as UTF-8 text with every maximal invalid subpart replaced
// by U+FFFD (the result Python's bytes.decode("utf-8", "replace") gives).
std::string decode_lossy(std::string_view bytes);

// A path as UTF-8 text, whatever the platform's native encoding.
std::string path_to_utf8(const std::filesystem::path& path);

// A path from UTF-8 text, whatever the platform's native encoding.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace support
