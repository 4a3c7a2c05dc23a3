// Windows' half of environment.hpp: a child's environment block, built by
// Windows' rules; pure, so every system builds and tests it.

#include "support/environment.hpp"

#include "support/environment_merge.hpp"
#include "support/windows_case.hpp"

#include <algorithm>
#include <string_view>

namespace support {

// Passes windows_upcase to merge as the name key, then sorts the merged entries by that same key,
// so both steps see Path and PATH as one name.
std::vector<std::wstring> windows_environment(std::vector<std::wstring> inherited,
                                              const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
    const auto key = [](std::wstring_view name) { return windows_upcase(name); };
    std::vector<std::wstring> entries = environment_merge::merge(std::move(inherited), overrides, key);
    std::vector<std::pair<std::u16string, std::wstring>> keyed;
    keyed.reserve(entries.size());
    for (std::wstring& entry : entries) {
        // The key is a string of its own, built before the next line moves away the entry it is
        // read from.
        std::u16string name = key(environment_merge::entry_name(std::wstring_view(entry)));
        keyed.emplace_back(std::move(name), std::move(entry));
    }
    // Entries with equal keys keep the order merge gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
    return entries;
}

}  // namespace support
