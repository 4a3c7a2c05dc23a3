#pragma once

// The processes whose parent is this one, from Linux's /proc: for tests that
// check a run left nothing behind.

#include "selftest/common/test_files.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

// "PID" for every live process whose parent is this one, "PID zombie" for
// each that ended and was not reaped. This process's keeper is among them:
// compare with the list taken before.
inline std::vector<std::string> children_of_this_process() {
    std::vector<std::string> children;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        // "pid (comm) state ppid ...", where comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        const bool zombie = stat[close + 2] == 'Z';
        const std::string rest = stat.substr(close + 4);
        if (rest.substr(0, rest.find(' ')) == self) children.push_back(name + (zombie ? " zombie" : ""));
    }
    return children;
}
