// POSIX half of this_process.hpp: this process's environment, command line,
// executable and allocator; the SUPPORT_HAVE_ calls are found by
// NewAlarmIntakeFeatures.cmake.

#include "support/this_process.hpp"

#include "support/locate.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#if SUPPORT_HAVE_ARENA_MAX
#include <malloc.h>
#endif
#if SUPPORT_HAVE_EXECFN
#include <sys/auxv.h>
#endif
#include <unistd.h>

extern char** environ;

namespace support {
namespace {

// The path this program was started by, as given to execve: what Linux
// offers when /proc is not mounted. Relative to the working directory at
// the start, which nothing here changes.
const char* started_as() {
#if SUPPORT_HAVE_EXECFN
    return reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
#else
    return nullptr;
#endif
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::filesystem::path current_executable(std::string_view argv0) {
#if SUPPORT_HAVE_PROC
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path;
#endif
    // The path execve was given holds a directory part even when a shell
    // found the program on PATH; argv[0] may not, and then names a command
    // the same PATH search finds, as this process inherited PATH.
    const char* started = started_as();
    std::string name = started != nullptr && *started != '\0' ? std::string(started) : std::string(argv0);
    if (name.empty()) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "find the path of this executable: the system tells none, and argv[0] is empty");
    }
    if (name.find('/') == std::string::npos) {
        const auto found = find_program(name, get_env("PATH").value_or(""));
        if (!found) {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    "find the path of this executable: " + name + " is in no folder of PATH");
        }
        name = found->string();
    }
    std::error_code absolute_error;
    auto absolute = std::filesystem::absolute(name, absolute_error);
    if (absolute_error) throw std::system_error(absolute_error, "find the path of this executable from " + name);
    return absolute;
}

std::string_view executable_suffix() {
    return {};
}

char path_list_separator() {
    return ':';
}

bool is_runnable_file(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

void expect_threads_at_once([[maybe_unused]] std::size_t at_once) noexcept {
#if SUPPORT_HAVE_ARENA_MAX
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    if (const char* tunables = std::getenv("GLIBC_TUNABLES");
        tunables != nullptr && std::strstr(tunables, "arena_max") != nullptr) {
        return;
    }
    // Never more than the allocator's own limit.
    const std::size_t own_limit = 8 * std::max(std::thread::hardware_concurrency(), 1u);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp<std::size_t>(at_once, 1, own_limit)));
#endif
}

}  // namespace support
