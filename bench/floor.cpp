// The least a program can do to run the three intake tests: each test makes a
// temp dir with the fixture files, starts the CLI on three pipes, drains it
// and removes the dir. No runner, no capture, no checks beyond the exit code.
// The harness is measured against this.
//
//   floor [--threads N] [--lock] [--stream-threads] [--rules] [--held] VOR_PATH
//
// --threads N       runs at most N tests at once, each on a thread of its own
//                   (default 3: all of them).
// The rest hold the floor to what the harness is bound to beyond the bare work:
// --lock            starts children under one process-wide lock, held from
//                   pipe creation until the parent's copies of the child's
//                   ends are closed;
// --stream-threads  moves the bytes with a writer thread and two reader
//                   threads per run instead of one poll loop;
// --rules           both.
// --held            holds each run's process tree as the least such a design
//                   can (Linux): a keeper forked before any thread, out of the
//                   process group, forks one shepherd per test slot ahead of
//                   the runs; a test hands its shepherd the arguments and the
//                   child's three pipe ends, and the shepherd, a subreaper,
//                   starts the CLI, reaps it and sends back its status. At the
//                   end the links close, the shepherds exit, the keeper reaps
//                   them and exits, and main waits for it. No tree is ended,
//                   nothing is checked: only the processes and words the
//                   design cannot do without.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* vor_path = nullptr;
bool spawn_lock = false;
bool stream_threads = false;
std::mutex spawn_mutex;

// --held: the program's ends of the shepherds' links, and those free now.
std::vector<int> shepherd_links;
std::vector<int> free_links;
std::mutex links_mutex;
pid_t keeper = 0;

void write_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(3);
    ::close(fd);
}

void drain_one(int fd) {
    std::vector<char> buffer(65536);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

void drain_both(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    char buffer[65536];
    for (int open = 2; open > 0;) {
        ::poll(fds, 2, -1);
        for (pollfd& p : fds) {
            if (p.fd >= 0 && p.revents != 0 && ::read(p.fd, buffer, sizeof buffer) <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
            }
        }
    }
}

// A shepherd: takes a start request (the argument strings, each with its
// NUL, and the child's stdin, stdout and stderr), starts the CLI, reaps it
// and answers with its wait status, until its link closes.
[[noreturn]] void shepherd(int link) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    while (true) {
        char strings[8192];
        int fds[3];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
        iovec data{strings, sizeof strings - 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(link, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0) ::_exit(0);
        std::memcpy(fds, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof fds);
        std::vector<char*> argv;
        for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(strings + at)) + 1) {
            argv.push_back(strings + at);
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, fds[fd], fd);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) ::_exit(3);
        posix_spawn_file_actions_destroy(&actions);
        for (const int fd : fds) ::close(fd);
        ::waitpid(pid, &status, 0);
        if (::send(link, &status, sizeof status, MSG_NOSIGNAL) != sizeof status) ::_exit(3);
    }
}

void start_keeper(unsigned slots) {
    std::vector<int> theirs;
    for (unsigned i = 0; i < slots; ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::exit(3);
        shepherd_links.push_back(pair[0]);
        theirs.push_back(pair[1]);
    }
    keeper = ::fork();
    if (keeper < 0) std::exit(3);
    if (keeper == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (const int fd : shepherd_links) ::close(fd);
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) ::_exit(3);
            if (pid == 0) shepherd(theirs[i]);
        }
        for (const int fd : theirs) ::close(fd);
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        ::_exit(0);
    }
    for (const int fd : theirs) ::close(fd);
    free_links = shepherd_links;
}

void finish_keeper() {
    for (const int fd : shepherd_links) ::close(fd);
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
}

// Has a shepherd start the CLI on the child's ends `in`, `out` and `err`;
// returns the link to wait on.
int start_held(const std::vector<char*>& argv, int in, int out, int err) {
    int link = -1;
    {
        const std::lock_guard lock(links_mutex);
        link = free_links.back();
        free_links.pop_back();
    }
    std::string strings;
    for (const char* arg : argv) {
        if (arg != nullptr) strings.append(arg, std::strlen(arg) + 1);
    }
    const int fds[3] = {in, out, err};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec data{strings.data(), strings.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    if (::sendmsg(link, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(strings.size())) std::exit(3);
    return link;
}

int wait_held(int link) {
    int status = 0;
    if (::recv(link, &status, sizeof status, 0) != sizeof status) std::exit(3);
    const std::lock_guard lock(links_mutex);
    free_links.push_back(link);
    return status;
}

int run_one(std::vector<std::string> args, const std::string& input) {
    const char* tmp = std::getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/.tmpXXXXXX";
    if (::mkdtemp(home.data()) == nullptr) std::exit(3);
    ::mkdir((home + "/.claude").c_str(), 0777);
    write_file(home + "/.claude/settings.json", std::string(R"({"env":{"VOR":")") + vor_path + "\"}}");
    write_file(home + "/.claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
    ::mkdir((home + "/rix").c_str(), 0777);
    for (std::string& arg : args) {
        if (arg == "MSG") {
            arg = home + "/msg.txt";
            write_file(arg, "reminder from file\n");
        }
    }
    std::vector<char*> argv{const_cast<char*>(vor_path)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    pid_t pid = 0;
    int link = -1;
    if (keeper != 0) {
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::exit(3);
        link = start_held(argv, in[0], out[1], err[1]);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
    } else {
        std::unique_lock<std::mutex> lock;
        if (spawn_lock) lock = std::unique_lock(spawn_mutex);
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::exit(3);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (posix_spawn(&pid, vor_path, &actions, nullptr, argv.data(), environ) != 0) std::exit(3);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
    }

    int status = 0;
    const auto wait_child = [&] {
        if (link >= 0) {
            status = wait_held(link);
        } else {
            ::waitpid(pid, &status, 0);
        }
    };
    if (stream_threads) {
        std::thread writer;
        if (!input.empty()) {
            writer = std::thread([&] {
                if (::write(in[1], input.data(), input.size()) < 0) std::exit(3);
                ::close(in[1]);
                in[1] = -1;
            });
        }
        std::thread out_reader(drain_one, out[0]);
        std::thread err_reader(drain_one, err[0]);
        if (writer.joinable()) writer.join();
        if (in[1] >= 0) ::close(in[1]);
        wait_child();
        out_reader.join();
        err_reader.join();
    } else {
        if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::exit(3);
        ::close(in[1]);
        drain_both(out[0], err[0]);
        wait_child();
    }

    for (const char* file : {"/.claude/settings.json", "/.claude/LIVE_AGENT_IDS.json", "/msg.txt"}) {
        ::unlink((home + file).c_str());
    }
    ::rmdir((home + "/.claude").c_str());
    ::rmdir((home + "/rix").c_str());
    ::rmdir(home.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 3;
    bool held = false;
    int arg = 1;
    for (; arg < argc - 1; ++arg) {
        const std::string_view option = argv[arg];
        if (option == "--lock") {
            spawn_lock = true;
        } else if (option == "--stream-threads") {
            stream_threads = true;
        } else if (option == "--rules") {
            spawn_lock = stream_threads = true;
        } else if (option == "--held") {
            held = true;
        } else if (option == "--threads" && arg + 1 < argc - 1) {
            threads = static_cast<unsigned>(std::atoi(argv[++arg]));
        } else {
            break;
        }
    }
    if (arg != argc - 1 || threads == 0) {
        std::fprintf(stderr, "usage: %s [--threads N] [--lock] [--stream-threads] [--rules] [--held] VOR_PATH\n",
                     argv[0]);
        return 64;
    }
    vor_path = argv[arg];
    if (held) start_keeper(threads);

    // The three tests in table order, each expecting success (0) or not (1).
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {{"new-alarm", "test-id", "+1h", "--message-file", "MSG"}, "", true},
        {{"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/x 19"}, "", false},
        {{"new-alarm", "test-id", "+1h"}, "stdin reminder body", true},
    };
    // A thread of its own for each test, at most `threads` of them at once,
    // started in table order as slots come free.
    std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(threads));
    std::atomic<bool> all_as_expected{true};
    std::vector<std::thread> workers;
    for (const Case& c : cases) {
        slots.acquire();
        workers.emplace_back([&slots, &all_as_expected, &c] {
            if ((run_one(c.args, c.input) == 0) != c.succeeds) all_as_expected = false;
            slots.release();
        });
    }
    for (std::thread& worker : workers) worker.join();
    if (held) finish_keeper();
    return all_as_expected ? 0 : 1;
}
