#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {

enum class NameCase { sensitive, insensitive };

// Applies `overrides` to `inherited` (entries of the form NAME=VALUE): an
// entry whose name matches an override's is replaced in place, the first one
// only being kept; overrides with new names are appended in their order.
// Windows' hidden entries such as "=C:=C:\dir" keep their leading '=' as part
// of the name. With NameCase::insensitive names are matched without regard to
// ASCII letter case, so "Home=x" is replaced by an override of HOME.
std::vector<std::string> merge_environment(
    std::vector<std::string> inherited,
    const std::vector<std::pair<std::string, std::string>>& overrides,
    NameCase name_case);

}  // namespace support
