#pragma once

// Reading back what a test or its children left on disk or wrote.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The bytes of the file at `path`; empty when it cannot be read, also when
// a read fails once it was opened, as one of a process's files in /proc does
// when the process ends meanwhile (libstdc++ then throws from the stream).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    try {
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Every path below `root`, relative, in UTF-8 with '/' between names and
// after each directory. A link is listed as itself, never followed: a
// symbolic link, and any entry `is_link` says is one (the Windows tests pass
// their check for reparse points, which std::filesystem does not know).
inline std::set<std::string> tree(const std::filesystem::path& root,
                                  const std::function<bool(const std::filesystem::path&)>& is_link = nullptr) {
    std::set<std::string> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::u8string name = it->path().lexically_relative(root).generic_u8string();
        const bool link = it->is_symlink() || (is_link && is_link(it->path()));
        if (link) it.disable_recursion_pending();
        paths.insert(std::string(name.begin(), name.end()) + (!link && it->is_directory() ? "/" : ""));
    }
    return paths;
}

// The fields of `bytes`, each ended by a NUL or by the end of the bytes:
// "a\0b\0" and "a\0b" both give {"a", "b"}, and no bytes give no field.
inline std::vector<std::string> split_at_nul(std::string_view bytes) {
    std::vector<std::string> fields;
    while (!bytes.empty()) {
        const std::size_t nul = bytes.find('\0');
        fields.emplace_back(bytes.substr(0, nul));
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }
    return fields;
}
