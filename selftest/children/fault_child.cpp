// A child that misbehaves on purpose, for the fault-injection tests:
//   fault_child close-stdin TEXT             closes stdin at once, writes TEXT to stdout
//   fault_child read-exit N CODE             copies the first N bytes of stdin to stdout, exits CODE
//   fault_child close-stdout TEXT N CODE     writes TEXT to stdout, closes it, then writes
//                                            N pattern bytes to stderr and exits CODE
//   fault_child signal TEXT N                writes TEXT to both streams, then raises signal N
//   fault_child wreck DIR OUTSIDE            fills DIR with what makes a tree hard to remove:
//                                            read-only and unreadable directories, read-only
//                                            files, links to OUTSIDE, a tree 200 levels deep
//   fault_child no-search DIR                makes DIR/cache/sub/file, then takes search
//                                            permission off cache (mkdir -p; chmod a-x)
//   fault_child deep DIR N                   makes a tree N levels deep in DIR, a file at
//                                            the bottom
//   fault_child vfork-stuck TEXT             writes TEXT to stderr, then vforks a child
//                                            that never executes anything: the parent
//                                            waits for it for good
// Pattern byte i is "0123456789abcdef"[i % 16]. Exit 64 for a bad command line,
// 71 when a step fails.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = "0123456789abcdef"[i % 16];
    return bytes;
}

[[noreturn]] void step_failed(const std::string& what) {
    std::perror(("fault_child: " + what).c_str());
    std::exit(71);
}

void make_file(int dir, const char* name, mode_t mode) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || !write_all(fd, "written by a child\n") || ::fchmod(fd, mode) != 0) step_failed(name);
    ::close(fd);
}

int make_dir(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0) step_failed(std::string("mkdir ") + name);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) step_failed(std::string("open ") + name);
    return fd;
}

void make_link(int dir, const std::string& target, const char* name) {
    if (::symlinkat(target.c_str(), dir, name) != 0) step_failed(std::string("symlink ") + name);
}

void lock(int dir, mode_t mode) {
    if (::fchmod(dir, mode) != 0) step_failed("chmod");
    ::close(dir);
}

// Names of 24 bytes make the deepest path longer than PATH_MAX, so only a
// remover that walks by descriptor can reach the bottom.
void deep_tree(int top, const std::string& outside) {
    int level = ::dup(top);
    for (int depth = 0; depth < 200; ++depth) {
        char name[48];
        std::snprintf(name, sizeof name, "level-%03d-of-a-deep-tree", depth);
        const int next = make_dir(level, name);
        // Every fiftieth level read-only, so going back up finds locked doors.
        if (depth % 50 == 49) {
            lock(level, 0555);
        } else {
            ::close(level);
        }
        level = next;
    }
    make_file(level, "bottom", 0444);
    make_link(level, outside, "link out");
    lock(level, 0500);
}

int wreck(const std::string& dir, const std::string& outside) {
    const int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) step_failed("open " + dir);
    make_file(top, "read-only file", 0444);
    make_link(top, outside, "dir link out");
    make_link(top, outside + "/canary", "file link out");

    const int read_only = make_dir(top, "read-only dir");
    make_file(read_only, "file", 0444);
    make_link(read_only, outside, "link out");
    const int unreadable = make_dir(read_only, "unreadable dir");
    make_file(unreadable, "file", 0600);
    lock(unreadable, 0);
    lock(read_only, 0555);

    deep_tree(top, outside);
    lock(top, 0555);
    return 0;
}

int no_search(const std::string& dir) {
    const int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) step_failed("open " + dir);
    const int cache = make_dir(top, "cache");
    const int sub = make_dir(cache, "sub");
    make_file(sub, "file", 0644);
    ::close(sub);
    lock(cache, 0666);
    ::close(top);
    return 0;
}

int deep(const std::string& dir, long levels) {
    int level = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (level < 0) step_failed("open " + dir);
    for (long depth = 0; depth < levels; ++depth) {
        const int next = make_dir(level, "d");
        ::close(level);
        level = next;
    }
    make_file(level, "bottom", 0644);
    ::close(level);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "close-stdin" && argc == 3) {
        ::close(0);
        return write_all(1, argv[2]) ? 0 : 71;
    }
    if (mode == "read-exit" && argc == 4) {
        std::string input(std::strtoull(argv[2], nullptr, 10), '\0');
        std::size_t got = 0;
        while (got < input.size()) {
            const ssize_t n = ::read(0, input.data() + got, input.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        input.resize(got);
        write_all(1, input);
        return std::atoi(argv[3]);
    }
    if (mode == "close-stdout" && argc == 5) {
        write_all(1, argv[2]);
        ::close(1);
        return write_all(2, pattern(std::strtoull(argv[3], nullptr, 10))) ? std::atoi(argv[4]) : 71;
    }
    if (mode == "signal" && argc == 4) {
        write_all(1, argv[2]);
        write_all(2, argv[2]);
        std::raise(std::atoi(argv[3]));
        return 71;
    }
    if (mode == "wreck" && argc == 4) return wreck(argv[2], argv[3]);
    if (mode == "no-search" && argc == 3) return no_search(argv[2]);
    if (mode == "deep" && argc == 4) return deep(argv[2], std::strtol(argv[3], nullptr, 10));
    if (mode == "vfork-stuck" && argc == 3) {
        write_all(2, argv[2]);
        // Only pause() in the child: it shares the parent's memory and stack.
        if (::vfork() == 0) {
            while (true) ::pause();
        }
        return 71;
    }
    return 64;
}
