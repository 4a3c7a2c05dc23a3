// A stand-in vor for the fault-injection tests. It sleeps 0 to 5 ms at random,
// so that the suite's children end in every order, then answers the suite's
// three requests as vor does: "NEW-ALARM-INVALID" and exit 2 when given "--",
// "NEW-ALARM-SCHEDULED" and exit 0 otherwise. With JITTER_VOR_FDS set to the
// descriptors it may hold (such as "0 1 2"), it first lists its open ones and
// exits 3 naming them when they differ.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace {

std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

// The numbers, each with what it is open on when it is not expected.
std::string listing(const std::set<int>& fds, const std::set<int>& expected) {
    std::string text;
    for (const int fd : fds) {
        if (!text.empty()) text += ' ';
        text += std::to_string(fd);
        if (expected.count(fd) != 0) continue;
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
        if (size > 0) text += " (" + std::string(target, static_cast<std::size_t>(size)) + ")";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* allowed = std::getenv("JITTER_VOR_FDS")) {
        std::set<int> expected;
        std::istringstream words(allowed);
        for (int fd; words >> fd;) expected.insert(fd);
        const std::set<int> actual = open_descriptors();
        if (actual != expected) {
            std::fprintf(stderr, "jitter_vor: open descriptors %s, expected %s\n", listing(actual, expected).c_str(),
                         listing(expected, expected).c_str());
            return 3;
        }
    }
    std::random_device source;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 5000)(source)));
    if (std::find(argv, argv + argc, std::string_view("--")) != argv + argc) {
        std::fputs("NEW-ALARM-INVALID: body looks MSYS-mangled\n", stderr);
        return 2;
    }
    std::fputs("NEW-ALARM-SCHEDULED id=test-id\n", stderr);
    return 0;
}
