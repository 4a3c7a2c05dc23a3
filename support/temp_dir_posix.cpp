// POSIX half of temp_dir.hpp: where temporary directories go, and how they are made and removed.

#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace support {
namespace {

// Opens directory `name` below `parent` without following a link there. A
// directory the child made unreadable is opened up first: it is ours to remove.
int open_subdirectory(int parent, const char* name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name, flags);
    if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, S_IRWXU, 0) == 0) {
        fd = ::openat(parent, name, flags);
    }
    return fd;
}

// Removes entry `name` of the directory open as `fd`, itself a directory or
// not. The directory is opened up once a removal there is refused, as when
// the child left it read-only; `opened` tells that this happened already.
void remove_entry(int fd, const char* name, unsigned char type, bool& opened);

// Empties the directory open as `fd` and closes it. Entries are listed before
// any is removed, since removing while reading may skip some.
void remove_contents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
    bool opened = false;
    for (const auto& [name, type] : entries) remove_entry(fd, name.c_str(), type, opened);
    ::closedir(dir);
}

void remove_entry(int fd, const char* name, unsigned char type, bool& opened) {
    // The type comes from the listing, so most entries cost no stat; some
    // file systems leave it out.
    if (type == DT_UNKNOWN) {
        struct stat info;
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    // A second try after opening the directory up, or after finding that the
    // entry changed type since the listing; bounded, as the child's
    // descendants may still be changing the tree.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int error = 0;
        if (type == DT_DIR) {
            const int sub = open_subdirectory(fd, name);
            if (sub < 0) {
                if (errno != ENOTDIR && errno != ELOOP) return;
                type = DT_REG;
                continue;
            }
            remove_contents(sub);
            if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) return;
            error = errno;
        } else {
            if (::unlinkat(fd, name, 0) == 0) return;
            error = errno;
            if (error == EISDIR) {
                type = DT_DIR;
                continue;
            }
        }
        if (opened || (error != EACCES && error != EPERM)) return;
        opened = true;
        if (::fchmod(fd, S_IRWXU) != 0) return;
    }
}

}  // namespace

std::filesystem::path system_temp_directory() {
    std::filesystem::path dir = "/tmp";
    if (const char* value = std::getenv("TMPDIR"); value != nullptr && *value != '\0') dir = value;
    std::error_code error;
    dir = std::filesystem::absolute(dir, error).lexically_normal();
    if (error) throw std::system_error(error, "resolve temporary directory " + dir.string());
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    return dir;
}

bool create_directory_exclusive(const std::filesystem::path& path) {
    // The system temp dir is readable by every local user; what a CLI keeps
    // in its home is not theirs to read while a test runs.
    if (::mkdir(path.c_str(), S_IRWXU) == 0) return true;
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "create directory " + path.string());
}

void remove_tree(const std::filesystem::path& path) noexcept {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
        return;
    }
    const int fd = open_subdirectory(AT_FDCWD, path.c_str());
    if (fd < 0) return;
    remove_contents(fd);
    ::rmdir(path.c_str());
}

}  // namespace support
