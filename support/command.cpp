// The portable half of command.hpp: Command::run's ordering over spawn.hpp (a
// writer and two readers on worker threads, the time limit, the grace period),
// the checks before a start, and the list of children end_all_children ends.

#include "support/command.hpp"

#include "support/spawn.hpp"
#include "support/utf8.hpp"
#include "support/worker_thread.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace support {
namespace {

// Counts the two readers down, so that a time-limited run can wait for them
// with a deadline; std::latch has no timed wait.
class ReadersDone {
public:
    void arrive() {
        {
            const std::lock_guard lock(mutex_);
            --left_;
        }
        changed_.notify_all();
    }

    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, deadline, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int left_ = 2;
};

// The children that runs are waiting for, so that an interrupted program can
// end them all, and whether that has happened.
class RunningChildren {
public:
    bool add(spawn::Child& child) {
        const std::lock_guard lock(mutex_);
        if (ended_) return false;
        children_.push_back(&child);
        return true;
    }

    void remove(spawn::Child& child) noexcept {
        const std::lock_guard lock(mutex_);
        children_.erase(std::find(children_.begin(), children_.end(), &child));
    }

    // Only asks: each run's own thread waits for its ending, so a second
    // interrupt is taken at once.
    void end_all() noexcept {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        for (spawn::Child* child : children_) child->request_end();
    }

private:
    std::mutex mutex_;
    std::vector<spawn::Child*> children_;
    bool ended_ = false;
};

// Never destroyed: an interrupt may end the children while the process exits.
RunningChildren& running_children() {
    static RunningChildren* const children = new RunningChildren;
    return *children;
}

// Lists a started child among the running ones until its whole run is over.
// A child started after end_all_children() is ended at once.
class Listed {
public:
    Listed(spawn::Child& child, const std::filesystem::path& program) : child_(child) {
        if (!running_children().add(child)) {
            child.request_end();
            throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                    "start " + path_to_utf8(program) + ": every child was ended");
        }
    }
    ~Listed() { running_children().remove(child_); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

private:
    spawn::Child& child_;
};

// `text` for a message, each NUL shown as \0.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) c == '\0' ? out.append("\\0") : out.append(1, c);
    return out;
}

// Why the child could not get what the command describes, before anything
// starts: a NUL would end a string in the middle, so that an argument comes
// out cut short and an override's value could smuggle in another variable;
// "=" ends a name. The same on every platform, as Rust's std checks.
void check_strings(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& overrides) {
    const std::string name = path_to_utf8(program);
    const auto refuse = [&](const std::string& why) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "start " + shown(name) + ": " + why);
    };
    constexpr std::string_view nul("\0", 1);
    if (name.find(nul) != std::string::npos) refuse("the program path holds a NUL byte");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find(nul) != std::string::npos) {
            refuse("argument " + std::to_string(i + 1) + " \"" + shown(args[i]) + "\" holds a NUL byte");
        }
    }
    for (const auto& [key, value] : overrides) {
        if (key.empty()) refuse("an environment override has an empty name");
        if (key.find(nul) != std::string::npos || key.find('=') != std::string::npos) {
            refuse("environment override name \"" + shown(key) + "\" holds a NUL byte or \"=\"");
        }
        if (value.find(nul) != std::string::npos) {
            refuse("the value of environment override " + key + " holds a NUL byte: \"" + shown(value) + "\"");
        }
    }
}

}  // namespace

std::string unreached_by_an_end() {
    return spawn::unreached_by_an_end();
}

void end_all_children() noexcept {
    running_children().end_all();
}

Command::Command(std::filesystem::path program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
}

Command& Command::env(std::string name, std::string value) {
    for (auto& [existing, old_value] : overrides_) {
        if (existing == name) {
            old_value = std::move(value);
            return *this;
        }
    }
    overrides_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Command& Command::stdin_bytes(std::string bytes) {
    input_ = std::move(bytes);
    return *this;
}

Command& Command::time_limit(std::chrono::milliseconds limit) {
    limit_ = limit;
    return *this;
}

std::string Command::command_line() const {
    return spawn::shown_command_line(program_, args_);
}

Command& Command::output_grace(std::chrono::milliseconds grace) {
    grace_ = grace;
    return *this;
}

Output Command::run() const {
    check_strings(program_, args_, overrides_);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = limit_ ? started + *limit_ : Clock::time_point::max();
    spawn::StopSignal stop;
    spawn::AfterExit after_exit;
    std::atomic<bool> cut{false};
    spawn::Child child = spawn::start({program_, args_, overrides_});
    // Declared after `child`, so the child leaves the list before it is destroyed.
    const Listed listed(child, program_);
    Output output;
    ReadersDone readers_done;
    std::atomic<bool> out_of_memory{false};
    // Declared after `child`, so on an early way out the threads are joined
    // before the child's destructor ends its run.
    WorkerThread writer;
    WorkerThread out_reader;
    WorkerThread err_reader;
    const auto reader = [&](spawn::PipeEnd& end, Bytes& into) {
        return [&] {
            const spawn::ReadEnd how = spawn::read_all(end, into, stop, after_exit);
            if (how == spawn::ReadEnd::out_of_memory) {
                // A capture that cannot grow keeps what it has; the child,
                // which would block on a full pipe, is ended.
                out_of_memory = true;
                child.request_end();
            } else if (how == spawn::ReadEnd::bounded) {
                // What the child left writes on without end: it is ended
                // rather than kept for the rest of the grace period.
                cut = true;
                child.request_end();
            }
            readers_done.arrive();
        };
    };
    try {
        if (input_) {
            writer = WorkerThread([&child, &stop, this] {
                spawn::write_all(child.in, *input_, stop);
                child.in.close();
            });
        } else {
            // A child given no content sees an input that ends at once.
            child.in.close();
        }
        out_reader = WorkerThread(reader(child.out, output.out));
        err_reader = WorkerThread(reader(child.err, output.err));
        std::optional<ExitStatus> status = limit_ ? child.wait_until(deadline) : child.wait();
        if (status) {
            after_exit.exited.store(true, std::memory_order_release);
            output.exited_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // What the child started may still hold its streams: they are
            // read for the grace period at most.
            const auto grace_end = Clock::now() + grace_;
            if (!readers_done.wait_until(std::min(grace_end, deadline))) {
                output.output_held = true;
                output.timed_out = deadline <= grace_end;
            }
        } else {
            output.timed_out = true;
        }
        output.leftovers = child.end_run();
        output.unended = child.unended();
        if (!status) status = child.wait();
        output.status = *status;
        output.unreached = child.unreached();
        output.terminal_stop = child.terminal_stop();
    } catch (...) {
        // The run has failed: the child and all it started are ended rather
        // than waited for, and the workers are let go, so that the joins
        // below cannot wait on anything for good.
        child.request_end();
        stop.raise();
        throw;
    }
    // Everything of the run has ended, so only a process outside it could
    // still hold a pipe: the writer and readers need not wait for that one.
    stop.raise();
    if (writer.joinable()) writer.join();
    out_reader.join();
    err_reader.join();
    output.cut_after_exit = cut;
    if (cut) output.output_held = true;
    if (out_of_memory) {
        output.capture_problem = "memory ran out while capturing the output; kept " +
                                 std::to_string(output.out.size()) + " bytes of stdout and " +
                                 std::to_string(output.err.size()) + " bytes of stderr";
    }
    return output;
}

}  // namespace support
