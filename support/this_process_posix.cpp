// POSIX half of this_process.hpp: this process's environment and executable.

#include "support/this_process.hpp"

#include <cstdlib>
#include <system_error>

#if __has_include(<sys/auxv.h>)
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
#if defined(AT_EXECFN)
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

std::vector<std::string> environment_entries() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

std::filesystem::path current_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path;
    if (const char* started = started_as(); started != nullptr && *started != '\0') {
        std::error_code absolute_error;
        path = std::filesystem::absolute(started, absolute_error);
        if (absolute_error) {
            std::string what = "find the path of this executable from ";
            throw std::system_error(absolute_error, what.append(started));
        }
        return path;
    }
    throw std::system_error(error, "find the path of this executable: read /proc/self/exe");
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

}  // namespace support
