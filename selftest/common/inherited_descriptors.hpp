#pragma once

// What a child of this process may hold open: descriptors 0, 1 and 2, and any
// this process was itself handed without close-on-exec (a make jobserver's,
// say). One number a line, ascending, as `probe fds` lists them. Linux only.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>

inline std::string inherited_descriptors() {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.push_back(fd);
    }
    std::sort(fds.begin(), fds.end());
    std::string listing = "0\n1\n2\n";
    for (const int fd : fds) listing += std::to_string(fd) + "\n";
    return listing;
}
