#include "support/exit_status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DescribeExitStatus, AlwaysCarriesTheNumberAndNamesKnownCauses) {
    EXPECT_EQ(support::describe({0, 0}), "exit code: 0");
    EXPECT_EQ(support::describe({2, 0}), "exit code: 2");
    EXPECT_EQ(support::describe({137, 9}), "signal: 9 (SIGKILL)");
    EXPECT_EQ(support::describe({134, 6}), "signal: 6 (SIGABRT)");
    EXPECT_EQ(support::describe({3221225477u, 0}), "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)");
    EXPECT_EQ(support::describe({0xC0DEC0DEu, 0}), "exit code: 3235823838 (0xC0DEC0DE)");
    const support::ExitStatus killed{137, 9};
    EXPECT_FALSE(killed.success());
}

}  // namespace
