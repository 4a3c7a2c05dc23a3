#include "support/command.hpp"

#include "support/spawn.hpp"
#include "support/utf8.hpp"
#include "support/worker_thread.hpp"

#include <condition_variable>
#include <mutex>
#include <algorithm>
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

    void end_all() noexcept {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        for (spawn::Child* child : children_) child->terminate();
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

// Lists a started child among the running ones for as long as it lives. A
// child started after end_all_children() is ended at once.
class Listed {
public:
    Listed(spawn::Child& child, const std::filesystem::path& program) : child_(child) {
        if (!running_children().add(child)) {
            child.terminate();
            throw std::system_error(std::make_error_code(std::errc::operation_canceled),
                                    "start " + program.string() + ": every child was ended");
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

Output Command::run() const {
    check_strings(program_, args_, overrides_);
    const auto deadline = std::chrono::steady_clock::now() + limit_.value_or(std::chrono::milliseconds(0));
    std::optional<spawn::Interrupt> stop;
    if (limit_) stop.emplace();
    const spawn::Interrupt* const interrupt = stop ? &*stop : nullptr;
    // Every child gets a group of its own, so that a time limit or an
    // interrupt can end it together with all it started.
    spawn::Child child = spawn::start({program_, args_, overrides_, true});
    // Declared after `child`, so the child leaves the list before it is destroyed.
    const Listed listed(child, program_);
    Output output;
    ReadersDone readers_done;
    // Declared after `child`, so on an early way out the threads are joined
    // before the child's destructor closes the pipes and reaps it.
    WorkerThread writer;
    WorkerThread out_reader;
    WorkerThread err_reader;
    try {
        if (input_) {
            writer = WorkerThread([&child, interrupt, this] {
                spawn::write_all(child.in, *input_, interrupt);
                child.in.close();
            });
        }
        out_reader = WorkerThread([&] {
            spawn::read_all(child.out, output.out, interrupt);
            readers_done.arrive();
        });
        err_reader = WorkerThread([&] {
            spawn::read_all(child.err, output.err, interrupt);
            readers_done.arrive();
        });
    } catch (...) {
        // The run has failed: the child is ended rather than waited for, as
        // one that does not end when its streams close would hold the test
        // up for good. A stream nobody drains could block the child, and the
        // joins with it.
        child.terminate();
        if (!out_reader.joinable()) child.out.close();
        if (!err_reader.joinable()) child.err.close();
        throw;
    }
    if (limit_) {
        // The child and its readers share one deadline: a descendant that
        // keeps the pipes open after the child ended must not hang the run.
        std::optional<ExitStatus> status = child.wait_until(deadline);
        if (!status || !readers_done.wait_until(deadline)) {
            output.timed_out = true;
            child.terminate();
            if (!status) status = child.wait();
        }
        output.status = *status;
        // With the child gone only a descendant could still hold its input;
        // the writer need not wait for that one.
        stop->raise();
    }
    if (writer.joinable()) writer.join();
    child.in.close();
    if (!limit_) output.status = child.wait();
    out_reader.join();
    err_reader.join();
    return output;
}

}  // namespace support
