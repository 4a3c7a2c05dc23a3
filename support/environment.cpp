#include "support/environment.hpp"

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

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b, NameCase name_case) {
    if (name_case == NameCase::sensitive) return a == b;
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::vector<std::string> merge_environment(
    std::vector<std::string> inherited,
    const std::vector<std::pair<std::string, std::string>>& overrides,
    NameCase name_case) {
    for (const auto& [name, value] : overrides) {
        std::string entry = name + "=" + value;
        auto matches = [&](const std::string& existing) {
            return same_name(entry_name(existing), name, name_case);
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

}  // namespace support
