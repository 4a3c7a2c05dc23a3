#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// `arg` written so that a Windows program's argv parser (the C runtime's, or
// CommandLineToArgvW) reads it back as exactly `arg`: unchanged when it is
// non-empty and holds no space, tab, newline, vertical tab or double quote;
// otherwise in double quotes, backslashes doubled only before a quote.
std::string quote_windows_arg(std::string_view arg);

// The command line for starting `program` (UTF-8, becomes argv[0]) with
// `args`, each quoted by quote_windows_arg. Throws std::system_error naming
// the program when its path holds a double quote, which argv[0] cannot carry.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The most UTF-16 code units a Windows command line may hold, its closing
// NUL included.
inline constexpr std::size_t max_windows_command_line = 32767;

// Throws std::system_error (std::errc::argument_list_too_long) naming
// `program` and `units` when a command line of `units` UTF-16 code units,
// without its closing NUL, is longer than Windows takes. Pure.
void check_windows_command_line_length(std::string_view program, std::size_t units);

// Whether Windows would run the program at `path` through the command
// interpreter: its last component ends in ".bat" or ".cmd" in any letter
// case, once the trailing dots and spaces Windows strips are gone.
bool is_batch_file(std::string_view path);

}  // namespace support
