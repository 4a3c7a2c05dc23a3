// The end of a process tree, read from Linux's /proc, for the keeper and its
// shepherds (keeper_linux.hpp): each process below the caller is stopped,
// then killed, then reaped.

#include "support/keeper_linux.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support::keeper {
namespace {

std::string proc_path(pid_t pid, const char* rest) {
    return "/proc/" + std::to_string(pid) + rest;
}

// The children of `pid`, as each of its threads' lists has them.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    const std::string tasks = proc_path(pid, "/task");
    DIR* const listing = ::opendir(tasks.c_str());
    if (listing == nullptr) return children;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + entry->d_name + "/children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    ::closedir(listing);
    return children;
}

// The state letter of /proc/PID/stat ('R', 'S', 'D', 'T', 'Z', ...), or 0
// once the process is gone.
char state_of(pid_t pid) {
    std::ifstream file(proc_path(pid, "/stat"));
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

std::string name_of(pid_t pid) {
    std::ifstream file(proc_path(pid, "/comm"));
    std::string name;
    std::getline(file, name);
    return name;
}

// One that cannot fork now: stopped, traced, dying, gone, or in an
// uninterruptible wait, whose stop is taken the moment it returns.
bool held(char state) {
    return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'D' || state == '\0';
}

struct Found {
    std::string name;
    bool live = false;  // not yet dead when first found
    bool reaped = false;
};

}  // namespace

TreeEnd end_tree(const std::vector<pid_t>& spared, pid_t quiet, Clock::time_point give_up,
                 const std::function<void(pid_t, int)>& reap) {
    const pid_t self = ::getpid();
    std::map<pid_t, Found> found;
    std::vector<pid_t> order;
    const auto look = [&](pid_t parent) {
        for (const pid_t child : children_of(parent)) {
            if (found.contains(child) || std::find(spared.begin(), spared.end(), child) != spared.end()) continue;
            ::kill(child, SIGSTOP);
            const char state = state_of(child);
            found[child] = Found{name_of(child), state != 'Z' && state != 'X' && state != '\0'};
            order.push_back(child);
        }
    };
    sigset_t child_signal;
    sigemptyset(&child_signal);
    const timespec pause{0, 1000 * 1000};
    while (true) {
        const std::size_t before = order.size();
        look(self);
        for (std::size_t i = 0; i < order.size(); ++i) look(order[i]);
        const bool all_held = std::all_of(order.begin(), order.end(), [&](pid_t pid) { return held(state_of(pid)); });
        if ((order.size() == before && all_held) || Clock::now() >= give_up) break;
        if (!all_held) ::ppoll(nullptr, 0, &pause, &child_signal);
    }
    for (const pid_t pid : order) ::kill(pid, SIGKILL);
    const auto gone = [&](pid_t pid) {
        Found& one = found[pid];
        return one.reaped || (::kill(pid, 0) != 0 && errno == ESRCH);
    };
    while (true) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (pid > 0) {
            if (const auto it = found.find(pid); it != found.end()) it->second.reaped = true;
            reap(pid, status);
            continue;
        }
        if (pid < 0 && errno == EINTR) continue;
        if (std::all_of(order.begin(), order.end(), gone) || Clock::now() >= give_up) break;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(give_up - Clock::now());
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        // SIGCHLD, blocked elsewhere, ends the wait.
        ::ppoll(nullptr, 0, &wait, &child_signal);
    }
    TreeEnd end;
    for (const pid_t pid : order) {
        const Found& one = found[pid];
        if (!gone(pid)) {
            end.unended.push_back({pid, one.name});
        } else if (one.live && pid != quiet) {
            end.ended.push_back({pid, one.name});
        }
    }
    return end;
}

void tell_end(int link, const TreeEnd& end) noexcept {
    for (const Leftover& one : end.ended) tell(link, Kind::ended, 0, one.pid, one.name);
    for (const Leftover& one : end.unended) tell(link, Kind::unended, 0, one.pid, one.name);
}

namespace {

// SIGCHLD stays blocked but inside ppoll, which it then ends; its handler
// does nothing, as waitpid does the work.
void on_child_signal(int) {}

}  // namespace

void take_child_signal() {
    struct sigaction action {};
    action.sa_handler = on_child_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
}

}  // namespace support::keeper
