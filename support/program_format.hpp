#pragma once

// What kind of program a file holds, read from its first bytes, for the
// message of a start the system refused; reads the file system, starts
// nothing.

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

// The kind of program the bytes `head` (a file's first 64 or more) begin,
// for people: "a Windows program", "an ELF program for AArch64", "a macOS
// program"; empty for anything else (a script, text). Pure.
std::string program_format(std::string_view head);

// program_format of the file at `path`; empty when it cannot be read.
std::string program_format_of(const std::filesystem::path& path);

}  // namespace support
