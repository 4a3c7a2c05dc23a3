#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Where the build put the program `name`: `from_build` (the path the build
// hands over at run time) unchanged when given; else `name` plus the
// executable suffix beside `self`, or in the parent of self's folder when
// that folder is named "deps", taken if anything exists there. Returns no
// value when nothing is found. Throws std::system_error naming the path when
// the path found is not a regular file.
std::optional<std::filesystem::path> locate_program(
    std::string_view name,
    const std::optional<std::string>& from_build,
    const std::filesystem::path& self);

}  // namespace support
