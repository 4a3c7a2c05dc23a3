// The POSIX rules of environment.hpp: a child's environment, merged letter
// for letter; windows_environment.cpp holds Windows' rules.

#include "support/environment.hpp"

#include "support/environment_merge.hpp"

#include <string_view>

namespace support {

std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides) {
    return environment_merge::merge(std::move(inherited), overrides, [](std::string_view name) { return name; });
}

}  // namespace support
