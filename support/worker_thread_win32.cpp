// Win32 half of worker_thread.hpp: a std::thread, with the stack size the executable names.

#include "support/worker_thread.hpp"

#include <thread>
#include <utility>

namespace support {

// Runs a job on a std::thread held behind a pointer, so an object that was moved from or joined
// holds nothing; assignment and destruction join first.
struct WorkerThread::Running {
    std::thread thread;
};

WorkerThread::WorkerThread() noexcept = default;

WorkerThread::WorkerThread(std::function<void()> job, StackSize /*stack*/)
    : running_(std::make_unique<Running>(Running{std::thread([job = std::move(job)]() noexcept { job(); })})) {}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept = default;

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        // Dropping a std::thread that is still joinable would call std::terminate.
        if (joinable()) join();
        running_ = std::move(other.running_);
    }
    return *this;
}

WorkerThread::~WorkerThread() {
    if (joinable()) join();
}

void WorkerThread::join() noexcept {
    // Needs running_ to be set: it is dereferenced unchecked.
    running_->thread.join();
    running_.reset();
}

}  // namespace support
