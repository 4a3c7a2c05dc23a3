// The least a program can do to run one intake test and keep all the CLI
// printed, as the harness must: it starts the CLI on three pipes, feeds its
// input from one thread and reads each output stream to its end on a thread
// of its own, into memory grown in place (a mapping remapped as it doubles,
// with transparent huge pages) as Linux allows at its cheapest, and then
// looks for the marker. No runner, no temp dir, no decoding.
//
//   keeping_floor VOR_PATH

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Kept {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
};

void keep_all(int fd, Kept& kept) {
    constexpr std::size_t chunk = 64 * 1024;
    while (true) {
        if (kept.capacity - kept.size < chunk) {
            const std::size_t capacity = kept.capacity == 0 ? 2 * chunk : 2 * kept.capacity;
            void* grown = kept.data == nullptr
                              ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                              : ::mremap(kept.data, kept.capacity, capacity, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED) std::_Exit(3);
            ::madvise(grown, capacity, MADV_HUGEPAGE);
            kept.data = static_cast<char*>(grown);
            kept.capacity = capacity;
        }
        const ssize_t got = ::read(fd, kept.data + kept.size, kept.capacity - kept.size);
        if (got <= 0) break;
        kept.size += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s VOR_PATH\n", argv[0]);
        return 64;
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char* child_argv[] = {argv[1], const_cast<char*>("new-alarm"), const_cast<char*>("test-id"),
                          const_cast<char*>("+1h"), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[1], &actions, nullptr, child_argv, environ) != 0) return 3;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    Kept kept_out, kept_err;
    std::thread writer([&] {
        constexpr std::string_view body = "stdin reminder body";
        if (::write(in[1], body.data(), body.size()) < 0) std::_Exit(3);
        ::close(in[1]);
    });
    std::thread out_reader(keep_all, out[0], std::ref(kept_out));
    std::thread err_reader(keep_all, err[0], std::ref(kept_err));
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    out_reader.join();
    err_reader.join();
    const bool scheduled =
        std::string_view(kept_err.data, kept_err.size).find("NEW-ALARM-SCHEDULED") != std::string_view::npos;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && scheduled ? 0 : 1;
}
