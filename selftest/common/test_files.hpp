#pragma once

// Reading back what a test or its children left on disk or wrote.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every path below `root`, relative, with a trailing '/' on directories.
inline std::set<std::string> tree(const std::filesystem::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(std::filesystem::relative(entry.path(), root).generic_string() +
                     (entry.is_directory() ? "/" : ""));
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
