#pragma once

// What main needs from its platform to read the request as it was sent:
// platform_posix.cpp and platform_win32.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vor {

// Makes standard input carry bytes unchanged; on Windows it would otherwise
// turn CR LF into LF and end at a Ctrl-Z byte. Call before reading. Never throws.
void use_binary_standard_input() noexcept;

// The command-line arguments after the program name: argv's bytes on POSIX,
// UTF-8 from the UTF-16 command line on Windows, where argv is in the ANSI
// code page. Throws std::bad_alloc, or std::system_error when Windows cannot
// split the command line.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The value of environment variable `name` (ASCII) as a path, no value when
// unset; on Windows read in UTF-16, so no character is lost to the ANSI code
// page. Throws std::bad_alloc.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace vor
