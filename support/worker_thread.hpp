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

// Tells the C library's allocator that at most `at_once` threads of this
// process do much allocating at once (the tests; a run's workers allocate
// little), where it would otherwise make a heap for each thread that
// allocates (glibc: up to eight per processor), each made with system calls
// that interrupt every processor running the process. Leaves a limit the
// user set (MALLOC_ARENA_MAX, GLIBC_TUNABLES) alone, and does nothing where
// the allocator has no such setting. Call before starting threads.
void expect_threads_at_once(std::size_t at_once) noexcept;

}  // namespace support
