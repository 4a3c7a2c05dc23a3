// POSIX half of temp_dir.hpp: where temporary directories go, and how they are made and removed.

#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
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

// Empties the directory open as `fd` and closes it. Entries are listed before
// any is removed, since removing while reading may skip some.
void remove_contents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat info;
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode)) {
            ::unlinkat(fd, name.c_str(), 0);
            continue;
        }
        const int sub = open_subdirectory(fd, name.c_str());
        if (sub < 0) continue;
        // Entries of a read-only directory can only go once it is writable.
        ::fchmod(sub, (info.st_mode & 07777) | S_IRWXU);
        remove_contents(sub);
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    ::closedir(dir);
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
    if (::mkdir(path.c_str(), 0777) == 0) return true;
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
    ::fchmod(fd, (info.st_mode & 07777) | S_IRWXU);
    remove_contents(fd);
    ::rmdir(path.c_str());
}

}  // namespace support
