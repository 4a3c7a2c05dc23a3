// available_processors where only POSIX can judge it: a thread that its
// affinity mask holds to one processor sees one.

#include "selftest/common/test_platform.hpp"
#include "testkit/processors.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <pthread.h>
#include <sched.h>

namespace {

TEST(AvailableProcessors, CountsOnlyTheProcessorsThisProcessMayRunOn) {
    if (!follows_affinity) GTEST_SKIP() << "this build's POSIX code counts every processor of the machine";
    // A thread held to one processor sees one, whatever the machine has.
    unsigned seen = 0;
    std::thread([&seen] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
        seen = testkit::available_processors();
    }).join();
    EXPECT_EQ(seen, 1u);
}

}  // namespace
