#include "support/environment.hpp"

#include "support/windows_case.hpp"

#include <algorithm>
#include <string_view>

namespace support {
namespace {

// The name of a NAME=VALUE entry. A leading '=' belongs to the name, as in
// Windows' per-drive entries "=C:=C:\dir".
template <class Char>
std::basic_string_view<Char> entry_name(std::basic_string_view<Char> entry) {
    const auto equals = entry.find(Char('='), 1);
    return entry.substr(0, equals == entry.npos ? entry.size() : equals);
}

// merge_environment with names matched when their `key`s are equal.
template <class Char, class Key>
std::vector<std::basic_string<Char>> merge(
    std::vector<std::basic_string<Char>> inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& overrides, Key key) {
    using String = std::basic_string<Char>;
    // Not a structured binding: clang before 16 cannot capture one in the lambda.
    for (const auto& override_entry : overrides) {
        const String& name = override_entry.first;
        String entry = name + Char('=') + override_entry.second;
        const auto wanted = key(name);
        auto matches = [&](const String& existing) {
            return key(entry_name(std::basic_string_view<Char>(existing))) == wanted;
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

}  // namespace

std::vector<std::string> merge_environment(std::vector<std::string> inherited,
                                           const std::vector<std::pair<std::string, std::string>>& overrides) {
    return merge(std::move(inherited), overrides, [](std::string_view name) { return name; });
}

std::vector<std::wstring> windows_environment(std::vector<std::wstring> inherited,
                                              const std::vector<std::pair<std::wstring, std::wstring>>& overrides) {
    const auto key = [](std::wstring_view name) { return windows_upcase(name); };
    std::vector<std::wstring> entries = merge(std::move(inherited), overrides, key);
    std::vector<std::pair<std::u16string, std::wstring>> keyed;
    keyed.reserve(entries.size());
    for (std::wstring& entry : entries) {
        std::u16string name = key(entry_name(std::wstring_view(entry)));
        keyed.emplace_back(std::move(name), std::move(entry));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = std::move(keyed[i].second);
    return entries;
}

}  // namespace support
