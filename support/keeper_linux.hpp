#pragma once

// What the keeper's shepherds (keeper_linux.cpp) and the start that uses
// them (spawn_linux.cpp) share: the records a shepherd sends about its run,
// the request that starts one, and the pool of shepherds ready for a run.
// Only for those files.

#include "support/spawn.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace support::keeper {

// What a shepherd tells about its run, one Record at a time.
enum class Kind : std::int32_t {
    hello,         // value: errno of the refused child subreaper, or 0; pid: 1 when /proc lists children
    started,       // pid: the child runs its program
    start_failed,  // value: the errno of the failed start
    stopped,       // value: the signal that stopped the child for reading or writing the terminal
    exited,        // pid, value: the child's wait status
    ended,         // pid, name: a process of the run, other than the child, that was ended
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
    spawn::PipeEnd link;      // a stream socket: requests out, records in
    int subreaper_error = 0;  // why it cannot adopt what leaves the child, or 0
    bool lists_children = true;
};

// A ready shepherd, from those given back or else from the keeper; no value
// without a keeper. Throws std::system_error when the keeper cannot make one.
std::optional<Shepherd> take_shepherd();

// Hands a shepherd whose run is over, with nothing of it left, to the next run.
void give_back(Shepherd shepherd) noexcept;

// Why ending a run of this shepherd reaches only the child's process group,
// for people: empty when it reaches every process the child starts.
std::string unreached(const Shepherd& shepherd);

}  // namespace support::keeper
