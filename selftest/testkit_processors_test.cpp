// How many processors a run may use, where every platform can judge it: the
// cgroup CPU quota read from the text of cpu.max.

#include "testkit/processors.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct QuotaCase {
    std::string cpu_max;
    std::optional<unsigned> processors;
};

TEST(CpuQuota, IsTheQuotaOverThePeriodRoundedUp) {
    const std::vector<QuotaCase> cases = {
        {"max 100000\n", std::nullopt}, {"100000 100000\n", 1u},       {"150000 100000\n", 2u},
        {"50000 100000", 1u},           {"400000 100000\n", 4u},       {"1 1000000\n", 1u},
        {"0 100000\n", std::nullopt},   {"100000 0\n", std::nullopt},  {"", std::nullopt},
        {"100000\n", std::nullopt},     {"-5 100000\n", std::nullopt}, {"1e5 100000\n", std::nullopt},
    };
    for (const QuotaCase& c : cases) {
        SCOPED_TRACE(c.cpu_max);
        EXPECT_EQ(testkit::cpu_quota(c.cpu_max), c.processors);
    }
}

}  // namespace
