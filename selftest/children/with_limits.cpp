// Runs a program under lowered resource limits, as `ulimit` would in a shell
// that has them all:
//   with_limits NAME=VALUE... -- PROGRAM ARG...
// NAME is stack, as, fsize (all three in bytes; fsize is the largest file a
// write may make) or nproc (processes of the user); each sets the soft and
// the hard limit. cgroup=DIR instead moves the program into the control
// group at DIR, such as one with a limit on its processes, as a CI runner or
// a systemd unit starts its steps. Exit 64 for a bad command line, 71 when a
// limit cannot be set or the group joined, 127 when PROGRAM cannot start;
// each says why on standard error.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Limit {
    std::string_view name;
    int resource;
};

constexpr Limit limits[] = {{"stack", RLIMIT_STACK},
                            {"as", RLIMIT_AS},
                            {"fsize", RLIMIT_FSIZE},
                            {"nproc", RLIMIT_NPROC}};

int usage(const char* problem, const char* word) {
    std::fprintf(stderr, "with_limits: %s: %s\nusage: with_limits NAME=VALUE... -- PROGRAM ARG...\n", problem, word);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    for (; at < argc && std::string_view(argv[at]) != "--"; ++at) {
        const std::string_view word = argv[at];
        const std::size_t equals = word.find('=');
        if (word.substr(0, equals) == "cgroup" && equals != std::string_view::npos) {
            const std::string procs = std::string(word.substr(equals + 1)) + "/cgroup.procs";
            const std::string self = std::to_string(::getpid());
            const int fd = ::open(procs.c_str(), O_WRONLY | O_CLOEXEC);
            const bool joined = fd >= 0 && ::write(fd, self.data(), self.size()) == static_cast<ssize_t>(self.size());
            const int error = errno;
            if (fd >= 0) ::close(fd);
            if (!joined) {
                std::fprintf(stderr, "with_limits: join %s: %s\n", procs.c_str(), std::strerror(error));
                return 71;
            }
            continue;
        }
        const Limit* limit = nullptr;
        for (const Limit& candidate : limits) {
            if (word.substr(0, equals) == candidate.name) limit = &candidate;
        }
        if (equals == std::string_view::npos || limit == nullptr) return usage("not a limit", argv[at]);
        const std::string_view number = word.substr(equals + 1);
        rlim_t value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc{} || end != number.data() + number.size()) return usage("not a number", argv[at]);
        const rlimit both{value, value};
        if (::setrlimit(limit->resource, &both) != 0) {
            std::fprintf(stderr, "with_limits: set %s: %s\n", argv[at], std::strerror(errno));
            return 71;
        }
    }
    if (at + 1 >= argc) return usage("no program after --", at < argc ? argv[at] : "");
    ::execv(argv[at + 1], argv + at + 1);
    std::fprintf(stderr, "with_limits: start %s: %s\n", argv[at + 1], std::strerror(errno));
    return 127;
}
