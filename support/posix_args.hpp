#pragma once

// Quoting arguments as a POSIX shell reads them, to show a command to people.
// Pure.

#include <string>
#include <string_view>
#include <vector>

namespace support {

// `arg` as a POSIX shell reads it back as exactly one word: unchanged when it
// is non-empty and made only of letters, digits and the characters
// "%+,-./:=@_^", otherwise in single quotes, each single quote written '\''.
std::string quote_posix_arg(std::string_view arg);

// `program` and `args`, each quoted by quote_posix_arg, joined by spaces.
std::string posix_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace support
