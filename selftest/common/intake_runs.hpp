#pragma once

// Runs of the built suite from outside, for the suite's end-to-end tests: the
// suite at NEW_ALARM_INTAKE_PATH (or another copy of it) as a child, against
// the fake_vor at FAKE_VOR_PATH unless the test names another CLI, its
// sandbox homes in a temp dir of the test's own.

#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace intake_runs {

namespace fs = std::filesystem;

struct SuiteRun {
    support::Output output;
    std::string report;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// One run of the suite whose sandboxes go into a temp dir of its own, which
// must be empty again afterwards, whatever the outcome, unless the run was
// asked to keep the homes of failed tests.
class IntakeRun : public ::testing::Test {
protected:
    support::TempDir scratch = support::TempDir::create();
    fs::path temp = scratch.path() / "tmp dir";

    void SetUp() override { fs::create_directory(temp); }

    // Runs the suite and leaves judging the temp dir to the caller.
    SuiteRun launch(const Env& env, std::vector<std::string> args, const fs::path& suite = NEW_ALARM_INTAKE_PATH) {
        return launch_through({}, env, std::move(args), suite);
    }

    // The same, started by the command `through`, which is given the suite's
    // path and arguments after its own words.
    SuiteRun launch_through(const std::vector<std::string>& through, const Env& env, std::vector<std::string> args,
                            const fs::path& suite = NEW_ALARM_INTAKE_PATH) {
        support::Command command(through.empty() ? suite : fs::path(through.front()));
        for (std::size_t i = 1; i < through.size(); ++i) command.arg(through[i]);
        if (!through.empty()) command.arg(support::path_to_utf8(suite));
        for (std::string& arg : args) command.arg(std::move(arg));
        // Windows reads TMP, then TEMP; POSIX reads TMPDIR.
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) command.env(name, support::path_to_utf8(temp));
        command.env("VOR_EXE", FAKE_VOR_PATH);
        command.env("TESTKIT_KEEP_TMP", "0");
        for (const auto& [name, value] : env) command.env(name, value);
        // Far above any run's time, so that a suite that hangs fails its
        // test rather than holding the whole test program.
        command.time_limit(std::chrono::minutes(5));
        SuiteRun result{command.run(), {}};
        result.report = result.output.out;
        EXPECT_FALSE(result.output.timed_out) << "the suite did not end within 5 minutes:\n" << result.report;
        return result;
    }

    SuiteRun run_suite(const Env& env, std::vector<std::string> args, const fs::path& suite = NEW_ALARM_INTAKE_PATH) {
        return run_suite_through({}, env, std::move(args), suite);
    }

    SuiteRun run_suite_through(const std::vector<std::string>& through, const Env& env, std::vector<std::string> args,
                               const fs::path& suite = NEW_ALARM_INTAKE_PATH) {
        SuiteRun result = launch_through(through, env, std::move(args), suite);
        EXPECT_TRUE(fs::is_empty(temp)) << "a sandbox home was left behind:\n" << result.report;
        return result;
    }
};

}  // namespace intake_runs
