#pragma once

// Windows' rules for command lines: quoting, splitting as the C runtime does,
// the length limit. Pure, so built and tested on every system.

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

// How a doubled quote inside a quoted part reads: the C runtime since Visual
// C++ 2008 keeps the quoted part open, CommandLineToArgvW and older runtimes
// close it. quote_windows_arg never writes one, so both read it alike.
enum class DoubledQuote { stays_open, closes };

// argv as a Windows program's startup code builds it from the command line
// `line` (UTF-8). argv[0] follows simpler rules: a quote opens or closes, a
// backslash is itself. Pure.
std::vector<std::string> read_windows_command_line(std::string_view line,
                                                   DoubledQuote doubled = DoubledQuote::stays_open);

// The most UTF-16 code units a Windows command line may hold, its closing
// NUL included.
inline constexpr std::size_t max_windows_command_line = 32767;

// Throws std::system_error (std::errc::argument_list_too_long) naming
// `program` and `units` when a command line of `units` UTF-16 code units,
// without its closing NUL, is longer than Windows takes. Pure.
void check_windows_command_line_length(std::string_view program, std::size_t units);

// The command line that runs the batch file `script` (UTF-8) with `args`
// through the command interpreter `interpreter` (cmd.exe's path, argv[0]),
// escaped for the interpreter's own rules as Rust's standard library has
// escaped them since 2024: AutoRun commands off (/d), command extensions on
// (/e:ON, which the expansion below needs), delayed expansion off (/v:OFF,
// so ! is itself), the script and every argument in double quotes inside
// one pair that /c takes away, a double quote in an argument doubled, backslashes before a quote
// doubled, and each % followed by %cd:~,%, which expands to nothing, so that
// no %NAME% in the script's path or an argument is ever expanded. Nothing
// can then end the quoting and start a command. The batch file reads each
// argument quoted (%1 is "x y"; %~1 and a program given %* read x y). Throws
// std::system_error (std::errc::invalid_argument) naming the script, and the
// argument by its number and text, when an argument holds a line break (CR
// or LF), which ends the interpreter's line whatever the quoting, or when
// the script's path holds a double quote or ends in a backslash. Pure.
std::string windows_batch_command_line(std::string_view interpreter, std::string_view script,
                                       const std::vector<std::string>& args);

// Whether Windows would run the program at `path` through the command
// interpreter: its last component ends in ".bat" or ".cmd" in any letter
// case, once the trailing dots and spaces Windows strips are gone.
bool is_batch_file(std::string_view path);

}  // namespace support
