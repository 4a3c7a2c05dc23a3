// POSIX half of this_process.hpp: this process's environment and executable.

#include "support/this_process.hpp"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

extern char** environ;

namespace support {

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
    if (error) throw std::system_error(error, "read /proc/self/exe");
    return path;
}

std::string_view executable_suffix() { return {}; }

}  // namespace support
