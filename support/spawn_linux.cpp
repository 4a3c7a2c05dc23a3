// Linux start of the POSIX half of spawn.hpp: each child runs below a
// shepherd of the keeper's (keeper_linux.cpp), the subreaper of everything
// the child starts, which reports the child's exit and ends all of it when
// asked. This file is the program's side: the request that starts the child
// and what the shepherd's records mean for Process.

#include "support/keeper_linux.hpp"
#include "support/spawn_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support::spawn::posix {
namespace {

using keeper::Kind;
using keeper::Record;

// A child below its shepherd, seen from this process.
class TreeProcess final : public Process {
public:
    TreeProcess(keeper::Shepherd shepherd, std::string program)
        : shepherd_(std::move(shepherd)), program_(std::move(program)) {}
    TreeProcess(const TreeProcess&) = delete;
    TreeProcess& operator=(const TreeProcess&) = delete;
    ~TreeProcess() override {
        if (!done_) {
            try {
                ended_in_time();
            } catch (...) {
                // The link failed: the shepherd ends the run once it sees it close.
            }
        }
        // A shepherd whose run went by itself serves the next; any other
        // ends its run, if anything is left, and exits as its link closes.
        if (done_ && !asked_ && !closed_ && !lost_) keeper::give_back(std::move(shepherd_));
    }

    ExitStatus wait() override {
        Record record;
        while (!status_) {
            if (done_) return given_up();
            if (!next(record, std::nullopt)) throw_lost();
            take(record);
        }
        return *status_;
    }

    std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline) override {
        Record record;
        while (!status_) {
            if (done_) return given_up();
            if (!next(record, deadline)) {
                if (closed_) throw_lost();
                return std::nullopt;
            }
            take(record);
        }
        return status_;
    }

    void request_end() noexcept override {
        const std::lock_guard lock(end_mutex_);
        if (asked_) return;
        asked_ = true;
        // Once the shepherd is gone there is nothing to end; the send fails
        // quietly, without SIGPIPE.
        ::send(fd_of(shepherd_.link), &keeper::end_request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    std::vector<Leftover> end_run() override {
        ended_in_time();
        return std::exchange(leftovers_, {});
    }

    std::vector<Leftover> unended() override { return unended_; }

    std::string unreached() const override {
        return shepherd_.heard ? keeper::unreached(shepherd_.subreaper_error, shepherd_.lists_children) : "";
    }

    TerminalStop terminal_stop() const override { return terminal_stop_; }

private:
    // Asks the shepherd to end the run, unless it is done or gone, and reads
    // what it tells until it is; the shepherd gives up on what will not die
    // within its patience, and so this waits that long and a little more.
    void ended_in_time() {
        Record record;
        // Often the shepherd has already said that nothing is left.
        while (!done_ && next(record, std::chrono::steady_clock::now())) take(record);
        if (done_ || closed_) return;
        request_end();
        const auto give_up = std::chrono::steady_clock::now() + 2 * keeper::end_patience;
        while (!done_ && next(record, give_up)) take(record);
        if (!done_ && !closed_) {
            // Neither the shepherd nor the keeper answered for it.
            unended_.push_back({shepherd_.pid, "the process holding the run, which did not answer"});
            done_ = true;
        }
    }

    // The next record, waiting until `deadline` at most; false on a timeout,
    // or once the shepherd is gone (closed_).
    bool next(Record& record, std::optional<std::chrono::steady_clock::time_point> deadline) {
        if (closed_) return false;
        auto* bytes = reinterpret_cast<char*>(&record);
        std::size_t have = 0;
        const int fd = fd_of(shepherd_.link);
        while (have < sizeof record) {
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
                pollfd ready{fd, POLLIN, 0};
                const int polled = ::poll(&ready, 1, timeout);
                if (polled < 0 && errno != EINTR) throw_errno(errno, "wait for " + what());
                if (polled == 0 && have == 0) {
                    if (std::chrono::steady_clock::now() >= *deadline) return false;
                    continue;
                }
                if (polled <= 0) continue;
            }
            const ssize_t got = ::read(fd, bytes + have, sizeof record - have);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw_errno(errno, "wait for " + what());
            }
            if (got == 0) {
                closed_ = true;
                return false;
            }
            have += static_cast<std::size_t>(got);
        }
        return true;
    }

    void take(const Record& record) {
        const std::string name(record.name, ::strnlen(record.name, sizeof record.name));
        switch (record.kind) {
            case Kind::started:
                child_ = static_cast<pid_t>(record.pid);
                break;
            case Kind::start_failed:
                done_ = true;
                throw_start_failure(record.value, program_);
            case Kind::stopped:
                // Nothing answers a terminal for it: the run is ended.
                terminal_stop_ = record.value == SIGTTOU ? TerminalStop::writing : TerminalStop::reading;
                request_end();
                break;
            case Kind::exited:
                status_ = decode_wait_status(record.value);
                break;
            case Kind::ended:
                leftovers_.push_back({record.pid, record.value == keeper::group_ended
                                                      ? "process group " + std::to_string(record.pid)
                                                      : name});
                break;
            case Kind::unended:
                unended_.push_back({record.pid, name});
                break;
            case Kind::lost:
                lost_ = record.value;
                break;
            case Kind::done:
                done_ = true;
                break;
            case Kind::hello:
                shepherd_.heard = true;
                shepherd_.subreaper_error = record.value;
                shepherd_.lists_children = record.pid != 0;
                break;
        }
    }

    // The run is over without the child's exit: it could not be ended in
    // time, and dies of the SIGKILL it has been sent once it can; or what
    // held the run was lost.
    ExitStatus given_up() {
        if (unended_.empty()) throw_lost();
        return ExitStatus{128 + SIGKILL, SIGKILL};
    }

    std::string what() const { return child_ != 0 ? "process " + std::to_string(child_) : program_; }

    [[noreturn]] void throw_lost() {
        if (child_ == 0 && lost_ == 0) {
            throw_errno(ECANCELED, "start " + program_ + ": the process that was to start it ended first");
        }
        // The child may turn on its shepherd before the shepherd has said it started.
        std::string why = (child_ != 0 ? "wait for process " + std::to_string(child_) : "start " + program_) +
                          ": the process holding its run (" + std::to_string(shepherd_.pid) + ") ";
        if (lost_ != 0) {
            const int signal = lost_ < 0 ? -lost_ : lost_;
            why += std::string(lost_ < 0 ? "was stopped" : "was killed") + " by " +
                   describe(ExitStatus{static_cast<std::uint32_t>(128 + signal), signal}) +
                   ", perhaps by the child, and what it held was ended: " + std::to_string(leftovers_.size()) +
                   (leftovers_.size() == 1 ? " process" : " processes");
        } else {
            why += "ended before the child did";
        }
        throw_errno(ECANCELED, why);
    }

    keeper::Shepherd shepherd_;
    const std::string program_;
    pid_t child_ = 0;  // once the shepherd has said it started
    std::optional<ExitStatus> status_;
    std::vector<Leftover> leftovers_;
    std::vector<Leftover> unended_;
    std::mutex end_mutex_;
    bool asked_ = false;  // an end was requested; guarded by end_mutex_
    TerminalStop terminal_stop_ = TerminalStop::none;
    int lost_ = 0;  // the signal that killed the shepherd, negative when it stopped it
    bool done_ = false;
    bool closed_ = false;
};

// The request as the shepherd reads it: the head, then each argument and
// environment entry with its NUL.
std::string request_strings(const Launch& launch) {
    std::string strings;
    for (const auto* list : {&launch.args(), &launch.env()}) {
        for (const std::string& s : *list) strings.append(s.c_str(), s.size() + 1);
    }
    return strings;
}

void send_request(int link, const Launch& launch, const StreamPipes& pipes, const std::string& program) {
    const std::string strings = request_strings(launch);
    keeper::RequestHead head;
    head.args = static_cast<std::uint32_t>(launch.args().size());
    head.entries = static_cast<std::uint32_t>(launch.env().size());
    head.bytes = strings.size();
    // The child starts where this process is now.
    const PipeEnd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!here) throw_errno(errno, "start " + program + ": open the working directory");
    const int fds[4] = {fd_of(pipes.in.read), fd_of(pipes.out.write), fd_of(pipes.err.write), fd_of(here)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    iovec data{&head, sizeof head};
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
    ssize_t sent = 0;
    while ((sent = ::sendmsg(link, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    std::string_view rest = strings;
    while (sent == static_cast<ssize_t>(sizeof head) && !rest.empty()) {
        const ssize_t more = ::send(link, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) {
            sent = -1;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(more));
    }
    if (sent != static_cast<ssize_t>(sizeof head))
        throw_errno(errno ? errno : EPIPE, "start " + program + ": hand it to its shepherd");
}

}  // namespace

std::string tree_unreached() {
    return keeper::unreached_by_the_keeper().value_or(std::string(no_keeper));
}

std::optional<Child> start_holding_tree(const Request& request, const Launch& launch) {
    std::optional<keeper::Shepherd> shepherd = keeper::take_shepherd();
    if (!shepherd) return std::nullopt;
    const std::string program = request.program.string();
    // No lock: this process starts no child here, and its own descriptors
    // are all close-on-exec; the shepherd is handed only the child's ends.
    StreamPipes pipes;
    send_request(fd_of(shepherd->link), launch, pipes, program);
    pipes.close_child_ends();
    auto process = std::make_unique<TreeProcess>(std::move(*shepherd), program);
    return Child(std::move(process), std::move(pipes.in.write), std::move(pipes.out.read), std::move(pipes.err.read));
}

}  // namespace support::spawn::posix
