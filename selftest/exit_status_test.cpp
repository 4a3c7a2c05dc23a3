// How a child's end reads to people: always its number, and the cause where
// one is known.

#include "support/exit_status.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(DescribeExitStatus, AlwaysCarriesTheNumberAndNamesKnownCauses) {
    struct Case {
        support::ExitStatus status;
        std::string_view text;
    };
    const std::vector<Case> cases = {
        {{0, 0}, "exit code: 0"},
        {{2, 0}, "exit code: 2"},
        {{255, 0}, "exit code: 255"},
        {{137, 9}, "signal: 9 (SIGKILL)"},
        {{134, 6}, "signal: 6 (SIGABRT)"},
        {{3221225477u, 0}, "exit code: 3221225477 (0xC0000005 STATUS_ACCESS_VIOLATION)"},
        {{0xC0DEC0DEu, 0}, "exit code: 3235823838 (0xC0DEC0DE)"},
        // What MSVC's abort() and std::terminate() end a program with.
        {{0xC0000409u, 0},
         "exit code: 3221226505 (0xC0000409 STATUS_STACK_BUFFER_OVERRUN, a fail-fast: abort(), std::terminate() or a "
         "security check)"},
        // exit(-1) and its like, as cmd and PowerShell show them.
        {{0xFFFFFFFFu, 0}, "exit code: -1 (0xFFFFFFFF)"},
        {{0xFFFFFFFEu, 0}, "exit code: -2 (0xFFFFFFFE)"},
        {{0xFFFF0000u, 0}, "exit code: -65536 (0xFFFF0000)"},
        {{0xFFFEFFFFu, 0}, "exit code: 4294901759 (0xFFFEFFFF)"},
        {{0x80000003u, 0}, "exit code: 2147483651 (0x80000003 STATUS_BREAKPOINT)"},
        {{0x7FFFFFFFu, 0}, "exit code: 2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::describe(c.status), c.text) << c.status.code << " " << c.status.signal;
    }
    const support::ExitStatus killed{137, 9};
    EXPECT_FALSE(killed.success());
    EXPECT_FALSE((support::ExitStatus{0xFFFFFFFFu, 0}).success());
}

}  // namespace
