#pragma once

// What the keeper (keeper_linux.cpp), its shepherds (shepherd_linux.cpp),
// the end of a tree they share (tree_linux.cpp) and the start that uses them
// (spawn_linux.cpp) have in common: the records a shepherd sends about its
// run, the request that starts one, the pool of shepherds ready for a run,
// and how messages cross their links. Only for those files.

#include "support/leftover.hpp"
#include "support/spawn.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace support::keeper {

using Clock = std::chrono::steady_clock;

// What a shepherd tells about its run, one Record at a time.
enum class Kind : std::int32_t {
    hello,         // value: errno of the refused child subreaper, or 0; pid: 1 when /proc lists children
    started,       // pid: the child runs its program
    start_failed,  // value: the errno of the failed start
    stopped,       // value: the signal that stopped the child for reading or writing the terminal
    exited,        // pid, value: the child's wait status
    ended,         // pid, name: a process of the run, other than the child, that was ended;
                   // value group_ended: the child's process group, pid its id
    unended,       // pid, name: a process of the run that did not end within the patience
    lost,          // value: the signal that killed or stopped the shepherd; sent by the keeper for it
    done,          // nothing of the run is left, or what is left was given up on
};

struct Record {
    Kind kind = Kind::done;
    std::int32_t value = 0;
    std::int64_t pid = 0;
    char name[16] = {};
};

// Kind::ended's value for the child's process group as a whole.
constexpr std::int32_t group_ended = 1;

// What a request to start a child begins with; the arguments and the
// environment follow as NUL-terminated strings, `bytes` in all. Sent with
// the child's standard input, output and error and its working directory.
// Without padding, whose bytes would go out unset.
struct RequestHead {
    std::uint32_t mark = 'R';
    std::uint32_t args = 0;
    std::uint32_t entries = 0;
    std::uint32_t unused = 0;
    std::uint64_t bytes = 0;
};

// The byte that asks a shepherd to end its run.
constexpr char end_request = 'e';

// How long ending a run waits for its processes to die (one in an
// uninterruptible wait may not) before it gives up on them.
constexpr auto end_patience = std::chrono::seconds(5);

// A shepherd ready for a run, and what it said of itself.
struct Shepherd {
    pid_t pid = 0;
    spawn::PipeEnd link;  // a stream socket: requests out, records in
    // Its first word, once read: why it cannot adopt what leaves the
    // child, or 0, and whether /proc lists the children.
    bool heard = false;
    int subreaper_error = 0;
    bool lists_children = true;
};

// A ready shepherd, from those given back or else from the keeper; no value
// without a keeper. Throws std::system_error when the keeper cannot make one.
std::optional<Shepherd> take_shepherd();

// Hands a shepherd whose run is over, with nothing of it left, to the next run.
void give_back(Shepherd shepherd) noexcept;

// Why ending a run reaches only the child's process group, for people, for
// a shepherd that could or could not be a subreaper and read the processes
// below it: empty when it reaches every process the child starts.
std::string unreached(int subreaper_error, bool lists_children);

// The same for the shepherds of this process's keeper, as the keeper found
// it; no value without a keeper. Waits for the keeper's first word, not for
// a shepherd.
std::optional<std::string> unreached_by_the_keeper();

// ---- the links: records and descriptors over a socket

inline bool send_with_fds(int socket, const void* bytes, std::size_t size, const int* fds, int count) noexcept {
    iovec data{const_cast<void*>(bytes), size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    ssize_t sent = 0;
    while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(size);
}

// Receives `size` bytes and up to `most` descriptors, made close-on-exec;
// the number received, or -1 when the peer is gone or sent less.
inline int receive_with_fds(int socket, void* bytes, std::size_t size, spawn::PipeEnd* fds, int most,
                            int flags = 0) noexcept {
    iovec data{bytes, size};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(most * sizeof(int));
    ssize_t got = 0;
    while ((got = ::recvmsg(socket, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
    }
    int count = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const int n = static_cast<int>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < n; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (count < most) {
                fds[count++] = spawn::PipeEnd(fd);
            } else {
                ::close(fd);
            }
        }
    }
    return got == static_cast<ssize_t>(size) ? count : -1;
}

inline bool write_whole(int fd, const void* bytes, std::size_t size) noexcept {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool read_whole(int fd, void* bytes, std::size_t size) noexcept {
    char* at = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

inline void tell(int link, Kind kind, std::int32_t value = 0, std::int64_t pid = 0,
                 const std::string& name = {}) noexcept {
    Record record;
    record.kind = kind;
    record.value = value;
    record.pid = pid;
    name.copy(record.name, sizeof record.name - 1);
    write_whole(link, &record, sizeof record);
}

// ---- the end of a process tree (tree_linux.cpp)

struct TreeEnd {
    std::vector<Leftover> ended;    // live when found, other than `quiet`, and reaped
    std::vector<Leftover> unended;  // not gone when the patience ran out
};

// Ends every process below this one but the subtrees of `spared`: first
// stops each, top down, until a look finds none new and every one held, so
// that nothing can fork meanwhile (a fork storm stops growing); then kills
// them all and reaps until none is left or `give_up` comes. `reap(pid,
// status)` hears of each process this one reaps, the spared included. What
// is named leaves out `quiet`.
TreeEnd end_tree(const std::vector<pid_t>& spared, pid_t quiet, Clock::time_point give_up,
                 const std::function<void(pid_t, int)>& reap);

// Sends `end` as ended and unended records.
void tell_end(int link, const TreeEnd& end) noexcept;

// Blocks SIGCHLD, which then ends only a ppoll that lets it in.
void take_child_signal();

// ---- the shepherd (shepherd_linux.cpp)

// Finds out whether posix_spawn reports a program that cannot be executed
// here, for the shepherds forked from now on.
void learn_how_starts_fail();

// Serves runs over `link` until the program lets it go, then exits.
[[noreturn]] void serve_as_shepherd(int link);

}  // namespace support::keeper
