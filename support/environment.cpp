#include "support/environment.hpp"

#include "support/windows_case.hpp"

#include <algorithm>
#include <string_view>

namespace support {
namespace {

// The name of a NAME=VALUE entry. A leading '=' belongs to the name, as in
// Windows' per-drive entries "=C:=C:\dir".
std::string_view entry_name(std::string_view entry) {
    const auto equals = entry.find('=', 1);
    return entry.substr(0, equals == std::string_view::npos ? entry.size() : equals);
}

}  // namespace

std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides,
                                           NameCase name_case) {
    // Not a structured binding: clang before 16 cannot capture one in the lambda.
    for (const auto& override_entry : overrides) {
        const std::string& name = override_entry.first;
        std::string entry = name + "=" + override_entry.second;
        const std::u16string key = name_case == NameCase::insensitive ? windows_upcase(name) : std::u16string();
        auto matches = [&](const std::string& existing) {
            const std::string_view existing_name = entry_name(existing);
            if (name_case == NameCase::sensitive) return existing_name == name;
            return windows_upcase(existing_name) == key;
        };
        auto first = std::find_if(inherited.begin(), inherited.end(), matches);
        if (first == inherited.end()) {
            inherited.push_back(std::move(entry));
            continue;
        }
        *first = std::move(entry);
        inherited.erase(std::remove_if(std::next(first), inherited.end(), matches), inherited.end());
    }
    return inherited;
}

std::vector<std::string> sort_windows_environment(std::vector<std::string> entries) {
    std::vector<std::pair<std::u16string, std::string>> keyed;
    keyed.reserve(entries.size());
    for (std::string& entry : entries) {
        std::u16string key = windows_upcase(entry_name(entry));
        keyed.emplace_back(std::move(key), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
    return entries;
}

}  // namespace support
