#pragma once

// The merge that the POSIX and the Windows environment builders share. Only
// for environment.cpp and windows_environment.cpp.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::environment_merge {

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

}  // namespace support::environment_merge
