// POSIX half of directories.hpp: where temporary directories go, and how they
// are made and removed; the SUPPORT_HAVE_ calls are found by
// NewAlarmIntakeFeatures.cmake.

#include "support/directories.hpp"

#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <cerrno>
#include <optional>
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

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Directories kept open on the way down; deeper ones are closed and found
// again through ".." on the way up, so a tree of any depth is removed within
// this many descriptors, two more at most.
constexpr std::size_t open_directories = 16;

struct Entry {
    std::string name;
    unsigned char type;
};

// One directory on the way down from the root.
struct Level {
    std::string name;  // its name in the level above; the whole path for the root
    dev_t device = 0;
    ino_t inode = 0;
    int fd = -1;  // -1 while closed to stay within open_directories
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool opened_up = false;  // given owner permissions already
};

// Walks the tree depth first by descriptor, never through a link, and
// remembers the first entry that stayed.
class Remover {
public:
    explicit Remover(const std::filesystem::path& root) : root_(root) {}
    ~Remover() {
        for (Level& level : levels_) {
            if (level.fd >= 0) ::close(level.fd);
        }
    }
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

    void run();

    // The first entry that could not be removed, below the root or the root itself.
    const std::optional<std::pair<std::string, int>>& resisted() const { return resisted_; }

private:
    void resist(const std::string& name, int error) {
        if (!resisted_) resisted_.emplace(below(name), error);
    }
    // The path of `name` in the deepest level, relative to the root.
    std::string below(const std::string& name) const {
        std::string path;
        for (std::size_t i = 1; i < levels_.size(); ++i) path += levels_[i].name + "/";
        return path + name;
    }
    // Search, read and write permission on a directory the child locked:
    // everything in the home is ours to remove.
    static bool open_up(Level& level) {
        if (level.opened_up) return false;
        level.opened_up = true;
        return ::fchmod(level.fd, S_IRWXU) == 0;
    }
    bool enter(const Entry& entry);
    void remove_file(Entry entry);
    bool leave();
    void keep_within_budget();

    std::filesystem::path root_;
    std::vector<Level> levels_;
    std::optional<std::pair<std::string, int>> resisted_;
};

// What the directory listing says an entry is, where the system says it;
// DT_UNKNOWN has the remover look for itself, as some file systems need.
unsigned char entry_type(const dirent& entry) {
#if SUPPORT_HAVE_DIRENT_TYPE
    return entry.d_type;
#else
    static_cast<void>(entry);
    return DT_UNKNOWN;
#endif
}

// Lists the directory open as `fd`, leaving `fd` open. Entries are listed
// before any is removed, since removing while reading may skip some.
bool list(int fd, std::vector<Entry>& entries) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    // The copy shares the directory offset with `fd`: start from the top.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back({std::string(name), entry_type(*entry)});
    }
    ::closedir(dir);
    return true;
}

bool Remover::enter(const Entry& entry) {
    Level& parent = levels_.back();
    int fd = ::openat(parent.fd, entry.name.c_str(), directory_flags);
    if (fd < 0 && errno == EACCES) {
        // The parent may lack search permission, the folder read permission:
        // both are taken back. The folder is checked to be one first, as
        // fchmodat follows links.
        open_up(parent);
        struct stat info;
        if (::fstatat(parent.fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            ::fchmodat(parent.fd, entry.name.c_str(), S_IRWXU, 0);
        }
        fd = ::openat(parent.fd, entry.name.c_str(), directory_flags);
    }
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            remove_file({entry.name, DT_REG});
        } else {
            resist(entry.name, errno);
        }
        return false;
    }
    Level level;
    level.name = entry.name;
    level.fd = fd;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !list(fd, level.entries)) {
        resist(entry.name, errno);
        ::close(fd);
        return false;
    }
    level.device = info.st_dev;
    level.inode = info.st_ino;
    levels_.push_back(std::move(level));
    keep_within_budget();
    return true;
}

void Remover::keep_within_budget() {
    if (levels_.size() <= open_directories) return;
    Level& oldest = levels_[levels_.size() - open_directories - 1];
    if (oldest.fd >= 0) {
        ::close(oldest.fd);
        oldest.fd = -1;
    }
}

void Remover::remove_file(Entry entry) {
    Level& level = levels_.back();
    if (::unlinkat(level.fd, entry.name.c_str(), 0) == 0) return;
    if (errno == EISDIR) {
        entry.type = DT_DIR;
        enter(entry);
        return;
    }
    if ((errno == EACCES || errno == EPERM) && open_up(level) && ::unlinkat(level.fd, entry.name.c_str(), 0) == 0) {
        return;
    }
    if (errno != ENOENT) resist(entry.name, errno);
}

// Closes the deepest level and removes it from the one above, which is
// opened again through ".." when it was closed; a directory found there that
// is not the one passed on the way down means the tree was moved meanwhile,
// and the walk stops rather than remove anything outside it.
bool Remover::leave() {
    Level child = std::move(levels_.back());
    levels_.pop_back();
    Level& parent = levels_.back();
    if (parent.fd < 0) {
        int fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && ::fchmod(child.fd, S_IRWXU) == 0) {
            fd = ::openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        struct stat info;
        if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != parent.device || info.st_ino != parent.inode)) {
            ::close(fd);
            fd = -1;
            errno = ESTALE;
        }
        if (fd < 0) {
            resist(child.name, errno);
            ::close(child.fd);
            return false;
        }
        parent.fd = fd;
    }
    ::close(child.fd);
    if (::unlinkat(parent.fd, child.name.c_str(), AT_REMOVEDIR) == 0) return true;
    if ((errno == EACCES || errno == EPERM) && open_up(parent) &&
        ::unlinkat(parent.fd, child.name.c_str(), AT_REMOVEDIR) == 0) {
        return true;
    }
    if (errno != ENOENT) resist(child.name, errno);
    return true;
}

void Remover::run() {
    struct stat info;
    if (::lstat(root_.c_str(), &info) != 0) {
        if (errno != ENOENT) resist({}, errno);
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(root_.c_str()) != 0 && errno != ENOENT) resist({}, errno);
        return;
    }
    // The root's own folder is the system temp dir or a caller's: never
    // opened up. The root itself may be.
    int fd = ::open(root_.c_str(), directory_flags);
    if (fd < 0 && errno == EACCES && ::chmod(root_.c_str(), S_IRWXU) == 0) fd = ::open(root_.c_str(), directory_flags);
    if (fd < 0) {
        resist({}, errno);
        return;
    }
    Level root;
    root.name = root_.string();
    root.fd = fd;
    root.device = info.st_dev;
    root.inode = info.st_ino;
    const bool listed = list(fd, root.entries);
    levels_.push_back(std::move(root));
    if (!listed) {
        resist({}, errno);
        return;
    }
    while (true) {
        Level& level = levels_.back();
        if (level.next < level.entries.size()) {
            Entry entry = level.entries[level.next++];
            // The type comes from the listing, so most entries cost no stat;
            // some file systems leave it out.
            if (entry.type == DT_UNKNOWN) {
                struct stat entry_info;
                if (::fstatat(level.fd, entry.name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) == 0) {
                    entry.type = S_ISDIR(entry_info.st_mode) ? DT_DIR : DT_REG;
                } else if (errno == ENOENT) {
                    continue;
                } else {
                    // This level lacks search permission: enter() takes it
                    // back and hands on to remove_file() what is no folder.
                    entry.type = DT_DIR;
                }
            }
            if (entry.type == DT_DIR) {
                enter(entry);
            } else {
                remove_file(entry);
            }
            continue;
        }
        if (levels_.size() == 1) break;
        if (!leave()) return;
    }
    ::close(levels_.back().fd);
    levels_.back().fd = -1;
    if (::rmdir(root_.c_str()) != 0 && errno != ENOENT) resist({}, errno);
}

}  // namespace

namespace directories {

std::filesystem::path system_temp_directory() {
    std::filesystem::path dir = "/tmp";
    if (const auto value = get_env("TMPDIR"); value && !value->empty()) dir = *value;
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

void create_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    const int error = errno;
    throw std::system_error(error, std::generic_category(), "create directory " + path.string());
}

void remove_tree(const std::filesystem::path& path) {
    Remover remover(path);
    remover.run();
    if (const auto& resisted = remover.resisted()) {
        const std::string entry = resisted->first.empty() ? "the folder itself" : resisted->first;
        std::string what = "remove ";
        what.append(path_to_utf8(path)).append(": ").append(entry).append(" stays");
        throw std::system_error(resisted->second, std::generic_category(), what);
    }
}

}  // namespace directories

}  // namespace support
