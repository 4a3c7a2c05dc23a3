// POSIX half of worker_thread.hpp: pthreads on stacks of our own, kept for the next worker.

#include "support/worker_thread.hpp"

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace support {
namespace {

// Feeding or draining a pipe takes a few frames; the rest is room for the
// C library's thread data and for sanitizers.
constexpr std::size_t small_stack = 512 * 1024;

// What the system gives a thread started without attributes.
std::size_t system_default_stack() {
    static const std::size_t size = [] {
        std::size_t bytes = 0;
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) == 0) {
            ::pthread_attr_getstacksize(&attributes, &bytes);
            ::pthread_attr_destroy(&attributes);
        }
        return bytes != 0 ? bytes : std::size_t{8} * 1024 * 1024;
    }();
    return size;
}

// Stacks of ended workers, handed to the next ones of the same size. A thread
// on a stack the C library made gives its pages back when it ends, so every
// new thread faults them in afresh, and on a machine with several processors
// each give-back also interrupts the others to flush their address caches; a
// run starts up to three threads. Stacks given to pthread_create stay as they
// are, so a reused one costs nothing. Never destroyed: as many stacks as
// workers ever ran at once, each only as resident as it was deep.
class StackPool {
public:
    struct Stack {
        void* base;
        std::size_t size;
    };

    Stack take(std::size_t size) {
        {
            const std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->size == size) {
                    const Stack stack = *it;
                    free_.erase(it);
                    return stack;
                }
            }
        }
        void* const base =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "map a worker thread's stack");
        // A guard page below, so that running off the end faults at once.
        if (::mprotect(base, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
            const int error = errno;
            ::munmap(base, size);
            throw std::system_error(error, std::generic_category(), "guard a worker thread's stack");
        }
        return {base, size};
    }

    void give_back(Stack stack) noexcept {
        try {
            const std::lock_guard lock(mutex_);
            free_.push_back(stack);
        } catch (...) {
            // No room to list it: the next worker maps a new one.
            ::munmap(stack.base, stack.size);
        }
    }

private:
    std::mutex mutex_;
    std::vector<Stack> free_;
};

StackPool& stacks() {
    static StackPool* const pool = new StackPool;
    return *pool;
}

}  // namespace

struct WorkerThread::Running {
    std::function<void()> job;
    StackPool::Stack stack{};
    pthread_t thread{};

    static void* start(void* running) noexcept {
        static_cast<Running*>(running)->job();
        return nullptr;
    }
};

WorkerThread::WorkerThread() noexcept = default;

WorkerThread::WorkerThread(std::function<void()> job, StackSize stack) : running_(std::make_unique<Running>()) {
    running_->job = std::move(job);
    running_->stack = stacks().take(stack == StackSize::small ? small_stack : system_default_stack());
    pthread_attr_t attributes;
    int error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstack(&attributes, running_->stack.base, running_->stack.size);
        if (error == 0) error = ::pthread_create(&running_->thread, &attributes, &Running::start, running_.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        stacks().give_back(running_->stack);
        throw std::system_error(error, std::generic_category(), "start a worker thread");
    }
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept = default;

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        if (joinable()) join();
        running_ = std::move(other.running_);
    }
    return *this;
}

WorkerThread::~WorkerThread() {
    if (joinable()) join();
}

void WorkerThread::join() noexcept {
    ::pthread_join(running_->thread, nullptr);
    stacks().give_back(running_->stack);
    running_.reset();
}

}  // namespace support
