// POSIX half of worker_thread.hpp: pthreads on stacks of our own, kept for the next worker.

#include "support/worker_thread.hpp"

#include "support/thread_sanitizer.hpp"

#include <atomic>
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

// A stack of our own for a worker: where it starts and how many bytes it has.
struct WorkerThreadStack {
    void* base;
    std::size_t size;
};

namespace {

// Feeding or draining a pipe takes a few frames; the rest is room for the
// C library's thread data, which it puts on the stack it is given.
// ThreadSanitizer keeps most of a megabyte there, and warns on standard
// error before a thread fails to start for want of it.
#ifdef SUPPORT_THREAD_SANITIZER
constexpr std::size_t small_stack = 4 * 1024 * 1024;
#else
constexpr std::size_t small_stack = 512 * 1024;
#endif

// Set once a small stack proved too small for this process's thread data
// all the same; from then on every worker gets the default size.
std::atomic<bool> small_stack_refused{false};

// Linux and the BSDs can be told the mapping is a stack; macOS cannot.
#ifdef MAP_STACK
constexpr int stack_mapping = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK;
#else
constexpr int stack_mapping = MAP_PRIVATE | MAP_ANONYMOUS;
#endif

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
    using Stack = WorkerThreadStack;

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
        void* const base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, stack_mapping, -1, 0);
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
    WorkerThreadStack stack{};
    pthread_t thread{};

    // Starts the thread on `stack`; the error pthread_create gave, or 0.
    int start() {
        pthread_attr_t attributes;
        int error = ::pthread_attr_init(&attributes);
        if (error != 0) return error;
        error = ::pthread_attr_setstack(&attributes, stack.base, stack.size);
        if (error == 0) error = ::pthread_create(&thread, &attributes, &run, this);
        ::pthread_attr_destroy(&attributes);
        return error;
    }

    static void* run(void* running) noexcept {
        static_cast<Running*>(running)->job();
        return nullptr;
    }
};

WorkerThread::WorkerThread() noexcept = default;

WorkerThread::WorkerThread(std::function<void()> job, StackSize stack) : running_(std::make_unique<Running>()) {
    running_->job = std::move(job);
    while (true) {
        const bool small = stack == StackSize::small && !small_stack_refused;
        running_->stack = stacks().take(small ? small_stack : system_default_stack());
        const int error = running_->start();
        if (error == 0) return;
        stacks().give_back(running_->stack);
        if (error != EINVAL || !small) throw std::system_error(error, std::generic_category(), "start a worker thread");
        small_stack_refused = true;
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
