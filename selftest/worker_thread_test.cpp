// The threads the harness starts: each job run and joined on every way out,
// and the system's own stack for code that is not ours.

#include "support/worker_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

TEST(WorkerThread, RunsEachJobAndJoinsItOnEveryWayOut) {
    // Two rounds, so that the second runs on the stacks the first gave back.
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> done{0};
        {
            std::vector<support::WorkerThread> workers;
            for (int i = 0; i < 16; ++i) {
                workers.emplace_back([&done] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    ++done;
                });
            }
            workers.front().join();
            EXPECT_FALSE(workers.front().joinable());
        }
        EXPECT_EQ(done, 16) << "round " << round;
    }

    std::atomic<int> first_done{0};
    support::WorkerThread worker([&first_done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++first_done;
    });
    worker = support::WorkerThread([] {});
    EXPECT_EQ(first_done, 1) << "assigning over a running worker must join it first";
    support::WorkerThread moved = std::move(worker);
    EXPECT_FALSE(worker.joinable());
    EXPECT_TRUE(moved.joinable());
}

// A frame larger than a worker's small stack; a test's thread must hold it,
// as a thread started without attributes would.
[[gnu::noinline]] std::size_t fill_deep_frame() {
    volatile char frame[768 * 1024];
    for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<char>(i);
    return sizeof frame;
}

TEST(WorkerThread, GivesCodeThatIsNotOursTheStackTheSystemGives) {
    std::size_t used = 0;
    support::WorkerThread([&used] { used = fill_deep_frame(); }, support::StackSize::system_default).join();
    EXPECT_EQ(used, 768u * 1024);
}

}  // namespace
