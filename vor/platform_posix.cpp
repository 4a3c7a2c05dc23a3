// POSIX half of platform.hpp: arguments, environment and standard input are bytes already.
#include "vor/platform.hpp"

#include <cstdlib>

namespace vor {

void use_binary_standard_input() noexcept {}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace vor
