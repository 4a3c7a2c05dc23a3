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
// of the name. With NameCase::insensitive names are matched as Windows
// matches them (see windows_upcase): "Home=x" is replaced by an override
// of HOME, and letters beyond ASCII such as U+00E9 match their uppercase too.
std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides,
                                           NameCase name_case);

// `entries` (NAME=VALUE) in the order Windows expects of an environment
// block: by name, compared code unit by code unit after windows_upcase, so
// hidden entries such as "=C:=C:\dir" come first. Entries with equal names
// keep their order.
std::vector<std::string> sort_windows_environment(std::vector<std::string> entries);

}  // namespace support
