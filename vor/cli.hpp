#pragma once

// vor's command line, from arguments and standard input to the exit status
// and stderr markers; the files it writes go through alarm.hpp.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace vor {

// Exit codes of run(): done, the alarm could not be recorded, the request was refused.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_invalid = 2;

// Runs `vor` on `args` (argv less the program name; UTF-8 on Windows, taken as
// bytes elsewhere) with RIX_HOME `rix_home` at `now`, reading `in` only for a
// body the arguments lack; returns the exit code.
// Usage for --help goes to `out`, every other line to `err`. Throws only std::bad_alloc.
int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
        const std::optional<std::filesystem::path>& rix_home, std::chrono::system_clock::time_point now);

}  // namespace vor
