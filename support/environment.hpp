#pragma once

// Building a child's environment from the inherited one and a command's
// changes, by POSIX or by Windows rules. Pure: reads no environment itself.

#include <string>
#include <utility>
#include <vector>

namespace support {

// Applies `overrides` to `inherited` (entries of the form NAME=VALUE) as a
// POSIX child gets them: an entry whose name is an override's, letter for
// letter, is replaced in place, the first one only being kept; overrides
// with new names are appended in their order.
std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides);

// The entries of a Windows child's environment block: `inherited` and
// `overrides` in UTF-16 code units, as the system keeps an environment,
// merged as merge_environment does but with names matched as Windows
// matches them (see windows_upcase: "Home=x" is replaced by an override of
// HOME, and letters beyond ASCII such as U+00E9 match their uppercase too),
// then in the order Windows expects of a block: by name, compared code unit
// by code unit after windows_upcase, equal names keeping their order. A
// hidden entry such as "=C:=C:\dir" keeps its leading '=' as part of its
// name, and so comes first. Every inherited entry that no override replaces
// is kept unit for unit, unpaired surrogates included. Pure.
std::vector<std::wstring> windows_environment(std::vector<std::wstring> inherited,
                                              const std::vector<std::pair<std::wstring, std::wstring>>& overrides);

}  // namespace support
