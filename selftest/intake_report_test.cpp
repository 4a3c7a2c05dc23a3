// What new_alarm_intake says of a run, judged from outside on its output:
// what it tells before, during and after the tests, and what it refuses.

#include "selftest/common/intake_runs.hpp"
#include "selftest/common/test_files.hpp"
#include "selftest/common/test_platform.hpp"

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/this_process.hpp"
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using intake_runs::Env;
using intake_runs::IntakeRun;
using intake_runs::SuiteRun;

const std::string stdin_test = "stdin_body_accepted";

// One run of the suite: the arguments it gets and what must come back. err is compared with the
// whole of stderr, while summary is only the part of the last report line that comes before the
// running time.
struct VerdictCase {
    std::string label;
    std::vector<std::string> args;
    std::uint32_t status;
    std::string err;
    std::string summary;
};

TEST_F(IntakeRun, TheVerdictIsTheExitStatus) {
    const std::string all = "message_file_body_accepted, positional_mangled_body_rejected, stdin_body_accepted";
    // Both rows misspell the same test name, so the filter matches none of the three tests and all
    // are filtered out. By default that is a warning and status 0; with --no-tests fail the same
    // empty run gives 101 and FAILED, though no test failed.
    const std::vector<VerdictCase> cases = {
        {"a typo, warned",
         {"stdin_body_acepted"},
         0,
         "warning: no test matches \"stdin_body_acepted\"; the tests are: " + all + "\n",
         "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
        {"a typo with --no-tests fail",
         {"stdin_body_acepted", "--no-tests", "fail"},
         101,
         "warning: no test matches \"stdin_body_acepted\"; the tests are: " + all + "\n",
         "test result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out;"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.label);
        const SuiteRun run = run_suite({}, c.args);
        EXPECT_EQ(run.output.status.code, c.status) << run.report;
        EXPECT_EQ(run.output.err, c.err);
        // The leading newline ties the summary to the start of a line, and the search stops at "
        // finished in " because the time after it differs between runs.
        EXPECT_NE(run.report.find("\n" + c.summary + " finished in "), std::string::npos) << run.report;
    }
}

}  // namespace
