#pragma once

#include <filesystem>
#include <string_view>

namespace support {

// A fresh, empty directory named ".tmp" plus six random characters of
// [A-Za-z0-9], made directly in the system temporary directory, private to
// its owner as create_directory_exclusive makes it. remove() removes the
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

// The current user's temporary directory: TMPDIR or /tmp on POSIX,
// GetTempPath2W or GetTempPathW on Windows as windows_temp_directory keeps
// it; absolute, native, without a trailing separator but a drive's or
// volume's root. Throws std::system_error when it cannot be had.
std::filesystem::path system_temp_directory();

// The folder named by `system_path`, an absolute path Windows gave as the
// temporary directory (UTF-16 code units), as it is but for its trailing
// separators, which go unless they make a drive's or volume's root (C:\ or
// \\?\C:\). Extended-length (\\?\), device (\\.\) and UNC paths keep
// their form: read as relative or normalized, they name another place. Pure.
std::wstring_view windows_temp_directory(std::wstring_view system_path);

// Creates `path` as a new directory that only its owner may read, write and
// search (POSIX mode 0700; on Windows the inherited permissions). Returns false,
// touching nothing, when something exists at `path` already; throws
// std::system_error naming `path` for any other failure.
bool create_directory_exclusive(const std::filesystem::path& path);

// Removes `path` and everything below it, removing links themselves and never
// descending through them (symbolic links, and junctions on Windows). Takes
// back the permissions a child took away inside the tree, and on POSIX works
// within a bounded number of descriptors whatever the depth. Removes what it
// can, then throws std::system_error naming `path` and the first entry that
// stayed.
void remove_tree(const std::filesystem::path& path);

}  // namespace support
