#pragma once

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

// The absolute path of the running executable. Throws std::system_error.
std::filesystem::path current_executable();

// ".exe" on Windows, empty elsewhere.
std::string_view executable_suffix();

}  // namespace support
