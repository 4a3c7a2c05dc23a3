#pragma once

// Finding a program by name as a shell would, through a PATH-like list;
// reads the file system, starts nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Where the build put the program `name`: `from_build` (the path the build
// hands over at run time) unchanged when given, a relative one meaning
// relative to the working directory; else `name` plus the executable suffix
// beside `self()`, or in the parent of its folder when that folder is named
// "deps", taken if anything exists there. `self` is called only in that
// second case. Returns no value when nothing is found. Throws
// std::system_error naming the path when the path found is not a regular
// file, and what `self` throws.
std::optional<std::filesystem::path> locate_program(std::string_view name, const std::optional<std::string>& from_build,
                                                    const std::function<std::filesystem::path()>& self);

// The program a person means by typing `name` (UTF-8) as a command: `name`
// itself when it holds a directory part; else the first runnable file named
// `name`, or on Windows `name` plus ".exe", in the folders listed in `search`
// (a PATH value). No value when none is found.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search);

}  // namespace support
