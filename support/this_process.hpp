#pragma once

// What belongs to this whole process: its environment, command line and
// executable, and the allocator setting for its threads. Each platform half
// (this_process_posix.cpp, this_process_win32.cpp) may touch only these.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The value of environment variable `name` (UTF-8), or no value when unset.
// Thread-safe as long as nobody changes the environment, which this project
// never does.
std::optional<std::string> get_env(const std::string& name);

// Every NAME=VALUE entry of this process's environment, in UTF-8, taken now.
std::vector<std::string> environment_entries();

// This process's command line in UTF-8, the program as started first: on
// POSIX `argv` as it is; on Windows, where `argv` holds only what the ANSI
// code page can, the command line read again in UTF-16 (GetCommandLineW)
// and split as the C runtime splits it (read_windows_command_line). `argc`
// and `argv` must be main's.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The absolute path of the running executable, from what the system offers:
// GetModuleFileNameW (Windows), /proc/self/exe where there is one, else the
// path the program was started by, or else `argv0` (main's argv[0], UTF-8)
// taken as a shell takes a command. Throws std::system_error.
std::filesystem::path current_executable(std::string_view argv0);

// ".exe" on Windows, empty elsewhere.
std::string_view executable_suffix();

// What separates the folders of PATH: ';' on Windows, ':' elsewhere.
char path_list_separator();

// Whether `path` is a regular file this process may run (POSIX: has execute
// permission). Never throws.
bool is_runnable_file(const std::filesystem::path& path) noexcept;

// Tells the C library's allocator that at most `at_once` threads of this
// process do much allocating at once (the tests; a run's workers allocate
// little), where it would otherwise make a heap for each thread that
// allocates (glibc: up to eight per processor), each made with system calls
// that interrupt every processor running the process. Leaves a limit the
// user set (MALLOC_ARENA_MAX, GLIBC_TUNABLES) alone, and does nothing where
// the allocator has no such setting. Call before starting threads.
void expect_threads_at_once(std::size_t at_once) noexcept;

}  // namespace support
