#pragma once

// The platform seam of the threads the harness starts: a joinable thread for
// a test, or for a short job of the harness's own (feeding or draining a
// child's pipe). worker_thread_posix.cpp and worker_thread_win32.cpp
// implement it.

#include <cstddef>
#include <functional>
#include <memory>

namespace support {

// The stack a worker gets: a little, for a job of the harness's own, or what
// the system gives a new thread, for code that is not ours (a test).
enum class StackSize { small, system_default };

// Runs `job` on a thread of its own, like std::jthread without a stop token:
// the destructor joins. The job must not throw; if it does, the program
// terminates, as with std::thread. Move-only; not thread-safe.
class WorkerThread {
public:
    WorkerThread() noexcept;
    // Throws std::system_error when the thread cannot start.
    explicit WorkerThread(std::function<void()> job, StackSize stack = StackSize::small);
    WorkerThread(WorkerThread&& other) noexcept;
    // Joins the thread this one held, then takes over `other`'s.
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    bool joinable() const noexcept { return running_ != nullptr; }
    // Waits for the job to end. Only when joinable().
    void join() noexcept;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace support
