// What the suite does with the processes a CLI leaves behind, judged from
// outside against fake_vor: a helper that keeps vor's output open, and a
// detached daemon. Each must be ended and named, and nothing of it may
// outlive the suite.

#include "selftest/common/intake_runs.hpp"
#include "selftest/common/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using intake_runs::Env;
using intake_runs::IntakeRun;
namespace fs = std::filesystem;

// A leftover writes its mark this long after it was started, unless it was
// ended first. A run that took as long cannot tell a leftover that outlived
// the suite from one ended late, and is made again with the leftover
// lingering four times as long.
constexpr auto first_linger = std::chrono::milliseconds(2500);
constexpr auto last_linger = std::chrono::milliseconds(40000);

// How long after a run the test looks for the mark of a leftover that would
// have been started at the very end of it, beyond its linger.
constexpr auto mark_margin = std::chrono::seconds(1);

// What fake_vor says when the machine refused to start its leftover each
// time it tried (child::SystemRefused).
constexpr std::string_view refused = "fake_vor: the system refused: ";

struct LeftoverCase {
    const char* name;
    const char* leave;  // FAKE_VOR_LEAVE
    Env settings;
    int exit_code;
    std::vector<std::string> expected;  // in the report
    std::vector<std::string> flags = {};
};

class Leftovers : public IntakeRun, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(Leftovers, AreEndedNamedAndNeverOutliveTheSuite) {
    const LeftoverCase& c = GetParam();
    // Where only vor's process group is reached, a detached daemon escapes,
    // and what is ended is named by its group.
    const bool whole_tree = built_for_windows || finds_what_left_the_group;
    if (!whole_tree && std::string_view(c.leave) == "detached") {
        GTEST_SKIP() << "a daemon that left vor's process group is out of reach on this system";
    }
    if (!whole_tree && std::string_view(c.name) == "TwentyFiveHelpers") {
        GTEST_SKIP() << "vor's helpers are ended as its process group on this system, and named as one";
    }
    for (auto linger = first_linger; linger <= last_linger; linger *= 4) {
        SCOPED_TRACE("leftovers linger " + std::to_string(linger.count()) + " ms");
        const fs::path mark = scratch.path() / ("still running after " + std::to_string(linger.count()) + " ms");
        Env env = {{"FAKE_VOR_STDERR", "NEW-ALARM-SCHEDULED"},
                   {"FAKE_VOR_LEAVE", c.leave},
                   {"FAKE_VOR_LEAVE_MS", std::to_string(linger.count())},
                   {"FAKE_VOR_LEAVE_MARK", support::path_to_utf8(mark)},
                   {"VOR_OUTPUT_GRACE", "0.2"}};
        env.insert(env.end(), c.settings.begin(), c.settings.end());
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> args = {"--exact", "stdin_body_accepted"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const intake_runs::SuiteRun run = run_suite(env, args);
        const auto ended = std::chrono::steady_clock::now();
        if (const std::size_t at = run.report.find(refused); at != std::string::npos) {
            GTEST_SKIP() << "the machine, not the suite, failed this run: "
                         << run.report.substr(at, run.report.find('\n', at) - at);
        }
        if (ended - started >= linger && linger < last_linger) continue;
        EXPECT_LT(ended - started, linger) << "the run took longer than its leftover lingers";
        EXPECT_EQ(run.output.status.code, static_cast<unsigned>(c.exit_code)) << run.report;
        for (const std::string& text : c.expected) {
            if (!whole_tree && text == "(fake_vor") continue;
            EXPECT_NE(run.report.find(text), std::string::npos) << text << "\n" << run.report;
        }
        EXPECT_TRUE(run.output.leftovers.empty()) << "the suite itself left " << run.output.leftovers.size();
        std::this_thread::sleep_until(ended + linger + mark_margin);
        EXPECT_FALSE(fs::exists(mark)) << "what vor left outlived the suite";
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intake, Leftovers,
    ::testing::Values(
        LeftoverCase{"HelperHoldingTheOutput",
                     "held",
                     {},
                     0,
                     {"warning: stdin_body_accepted: vor left 1 process running after it exited, holding its output "
                      "open, and the suite ended it: ",
                      "(fake_vor", "set VOR_LEFTOVERS=fail"}},
        LeftoverCase{"DetachedDaemon",
                     "detached",
                     {},
                     0,
                     {"warning: stdin_body_accepted: vor left 1 process running after it exited, and the suite ended "
                      "it: ",
                      "(fake_vor"}},
        // Counted whole, and listed up to a point: the list of 25
        // ends with how many more there were.
        LeftoverCase{"TwentyFiveHelpers",
                     "held",
                     {{"FAKE_VOR_LEAVE_COUNT", "25"}},
                     0,
                     {"warning: stdin_body_accepted: vor left 25 processes running after it exited, holding its "
                      "output open, and the suite ended it: ",
                      "), and 5 more (set VOR_LEFTOVERS=fail"}},
        LeftoverCase{"FailSetting",
                     "detached",
                     {{"VOR_LEFTOVERS", "fail"}},
                     101,
                     {"vor left 1 process running after it exited", "(VOR_LEFTOVERS=fail)"}},
        LeftoverCase{"TimeoutAfterVorExited",
                     "held",
                     {{"VOR_TIMEOUT", "1"}, {"VOR_OUTPUT_GRACE", "30"}},
                     101,
                     {"vor exited with exit code: 0 after ",
                      "but what it started still held its output when "
                      "VOR_TIMEOUT=1 seconds ran out, and was ended"}}),
    [](const ::testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

TEST_F(IntakeRun, OutputGraceAndLeftoverSettingsAreCheckedBeforeAnyTest) {
    for (const Env& bad :
         {Env{{"VOR_OUTPUT_GRACE", "soon"}}, Env{{"VOR_OUTPUT_GRACE", "-1"}}, Env{{"VOR_LEFTOVERS", "ignore"}}}) {
        const intake_runs::SuiteRun run = run_suite(bad, {});
        EXPECT_EQ(run.output.status.code, 101u);
        const std::string said = run.report + run.output.err.str();
        EXPECT_NE(said.find(bad.front().first), std::string::npos) << said;
        EXPECT_EQ(run.report.find("running 3 tests"), std::string::npos) << run.report;
    }
}

}  // namespace
