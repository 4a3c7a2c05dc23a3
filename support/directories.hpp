#pragma once

// The platform seam of TempDir: where temporary directories go, and how they
// and the folders made in them are made and removed. directories_posix.cpp
// and directories_win32.cpp implement it; windows_temp_directory, pure, is in
// directories.cpp. On Windows each reaches paths beyond MAX_PATH characters.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace support::directories {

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

// Creates the folder `path` in an existing one, with the permissions a new
// folder gets there (on POSIX 0777 less the umask). Throws std::system_error
// naming `path` when it cannot, something at `path` already included.
void create_directory(const std::filesystem::path& path);

// Removes `path` and everything below it, removing links themselves and never
// descending through them (symbolic links, and junctions on Windows). Takes
// back the permissions a child took away inside the tree, and on POSIX works
// within a bounded number of descriptors whatever the depth. Changes nothing
// outside the tree: on Windows a read-only file is deleted without its
// attribute changing for the other names a hard link gives it. On Windows,
// where another process (a virus scanner, an indexer) may hold a fresh file
// for a moment, what resists as windows_removal_error_is_transient says is
// tried again for removal_patience at most. Removes what it can, then throws
// std::system_error naming `path` and the first entry that stayed.
void remove_tree(const std::filesystem::path& path);

// How long remove_tree keeps trying on Windows while an entry is held.
inline constexpr std::chrono::milliseconds removal_patience{3000};

// The pause before pass `pass` (2 and up) of a removal that is tried again:
// short at first, as most holds end within milliseconds, then at most 100 ms.
// Pure.
std::chrono::milliseconds removal_retry_pause(int pass);

// Whether Windows error `code`, met removing an entry, may be another
// process's passing hold rather than a lasting refusal: a sharing or lock
// violation, access denied (what a name pending deletion answers), a folder
// not empty (its entries still pending deletion), a delete pending. Pure.
bool windows_removal_error_is_transient(std::uint32_t code);

}  // namespace support::directories
