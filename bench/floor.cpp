// The least a program can do to run the three intake tests: three threads,
// each making a temp dir with the fixture files, starting the CLI on three
// pipes, draining it and removing the dir. No runner, no capture, no checks
// beyond the exit code. The harness is measured against this.
//
//   floor VOR_PATH

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* vor_path = nullptr;

void write_file(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(3);
    ::close(fd);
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

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::exit(3);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(vor_path)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, vor_path, &actions, nullptr, argv.data(), environ) != 0) std::exit(3);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) std::exit(3);
    ::close(in[1]);

    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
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
    int status = 0;
    ::waitpid(pid, &status, 0);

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
    if (argc != 2) return 64;
    vor_path = argv[1];
    int codes[3] = {};
    std::thread a([&] { codes[0] = run_one({"new-alarm", "test-id", "+1h", "--message-file", "MSG"}, ""); });
    std::thread b([&] { codes[1] = run_one({"new-alarm", "test-id", "+1h", "--", "C:/Program Files/Git/x 19"}, ""); });
    std::thread c([&] { codes[2] = run_one({"new-alarm", "test-id", "+1h"}, "stdin reminder body"); });
    a.join();
    b.join();
    c.join();
    return codes[0] == 0 && codes[1] != 0 && codes[2] == 0 ? 0 : 1;
}
