// POSIX half of processors.hpp: the affinity mask (where
// NewAlarmIntakeFeatures.cmake finds it) and the cgroup v2 CPU quota.

#include "testkit/processors.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#if TESTKIT_HAVE_AFFINITY
#include <sched.h>
#endif

namespace testkit {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

unsigned affinity_processors() {
#if TESTKIT_HAVE_AFFINITY
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::thread::hardware_concurrency();
}

// The least quota on the way from this process's cgroup up to the root of
// the hierarchy: a quota on any ancestor binds it too.
std::optional<unsigned> cgroup_quota() {
    const std::string membership = read_text("/proc/self/cgroup");
    // cgroup v2 has one line, "0::/PATH".
    const auto line = membership.find("0::/");
    if (line == std::string::npos || (line != 0 && membership[line - 1] != '\n')) return std::nullopt;
    std::string path = membership.substr(line + 3, membership.find('\n', line) - line - 3);
    std::optional<unsigned> least;
    while (true) {
        std::string dir = "/sys/fs/cgroup";
        if (path != "/") dir += path;
        if (const auto quota = cpu_quota(read_text(dir + "/cpu.max"))) {
            least = std::min(least.value_or(*quota), *quota);
        }
        if (path == "/" || path.empty()) return least;
        path.erase(std::max<std::size_t>(path.rfind('/'), 1));
    }
}

}  // namespace

unsigned available_processors() noexcept {
    try {
        const unsigned processors = affinity_processors();
        const auto quota = cgroup_quota();
        return quota && processors != 0 ? std::min(processors, *quota) : processors;
    } catch (...) {
        // Only memory can run out here; the caller's fallback applies.
        return 0;
    }
}

}  // namespace testkit
