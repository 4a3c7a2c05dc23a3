#pragma once

// TempDir, a temporary directory removed with everything in it; the system
// calls sit behind directories.hpp.

#include <filesystem>

namespace support {

// A fresh, empty directory named ".tmp" plus six random characters of
// [A-Za-z0-9], made directly in the system temporary directory, private to
// its owner as directories::create_directory_exclusive makes it. remove() removes the
// directory and everything in it without following links out of it, and
// says what stayed; the destructor does the same and ignores a failure.
// Move-only.
class TempDir {
public:
    // Creates the directory. Throws std::system_error naming the path tried,
    // or the system temporary directory with "too many temporary files exist"
    // after 65,536 names that existed already.
    static TempDir create();

    // The same in `parent` instead of the system temporary directory.
    static TempDir create_in(const std::filesystem::path& parent);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    // Absolute native path, no trailing separator.
    const std::filesystem::path& path() const { return path_; }

    // Gives the directory up: returns its path and leaves it in place, with
    // path() empty from then on.
    std::filesystem::path release() noexcept;

    // Removes the directory now, as remove_tree does, with path() empty from
    // then on. Throws std::system_error naming the path and the entry that
    // stayed.
    void remove();

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace support
