#pragma once

// Reading back what a test or its children left on disk.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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
