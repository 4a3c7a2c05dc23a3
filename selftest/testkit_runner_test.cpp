// The runner judged from outside, through testkit_demo run as a child: what it
// selects, lists and reports, captured output, the order of tests and colour.

#include "selftest/common/test_platform.hpp"
#include "selftest/common/testkit_demo_runs.hpp"

#include "support/command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using demo_runs::Env;
using demo_runs::green;
using demo_runs::Lines;
using demo_runs::red;
using demo_runs::run_demo;
using demo_runs::yellow;

// Runs the demo program as a child through run_demo and judges its exit status, standard output
// and standard error. The cases are largely tables of arguments and environment, with expected
// text built from table_order and result_line, which describe the same eleven tests and must
// change together with the demo. Small helpers cut the output into lines, and sorted takes the
// order out of a comparison where tests may finish in another order. Exit status 0 stands for a
// good run, and 101 for a failed run as well as for a refused command line.
const Lines table_order = {
    "alpha_passes",          "beta_fails",
    "gamma_passes_loudly",   "delta_throws_std",
    "epsilon_throws_int",    "zeta_slow",
    "eta_ignored",           "theta_ignored",
    "iota_expected_to_fail", "kappa_expected_to_fail_but_passes",
    "lambda_prints_markup",
};

// Needs an entry for each name in table_order, because the lookups use at(), which throws for a
// missing key. The lines are those of a default run, in which ignored tests do not run. For a test
// expected to fail the verdict is turned round: iota fails and is ok, kappa passes and is FAILED.
const std::map<std::string, std::string> result_line = {
    {"alpha_passes", "test alpha_passes ... ok"},
    {"beta_fails", "test beta_fails ... FAILED"},
    {"gamma_passes_loudly", "test gamma_passes_loudly ... ok"},
    {"delta_throws_std", "test delta_throws_std ... FAILED"},
    {"epsilon_throws_int", "test epsilon_throws_int ... FAILED"},
    {"zeta_slow", "test zeta_slow ... ok"},
    {"eta_ignored", "test eta_ignored ... ignored, needs a network"},
    {"theta_ignored", "test theta_ignored ... ignored"},
    {"iota_expected_to_fail", "test iota_expected_to_fail ... ok"},
    {"kappa_expected_to_fail_but_passes", "test kappa_expected_to_fail_but_passes ... FAILED"},
    {"lambda_prints_markup", "test lambda_prints_markup ... FAILED"},
};

// A line end at the close of the text adds no empty last line, so "a\nb" and "a\nb\n" give the
// same two lines. Blank lines in between are kept as empty strings, and an empty text gives no
// lines.
Lines lines_of(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Keeps the order of the text, which the test of the running order relies on. A line that matches
// several prefixes is still added once.
Lines lines_starting_with(const std::string& text, const Lines& prefixes) {
    Lines found;
    for (const std::string& line : lines_of(text)) {
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& prefix) { return line.starts_with(prefix); })) {
            found.push_back(line);
        }
    }
    return found;
}

// The summary "test result: ..." and the notice of a slow test start with "test " as well; the "
// ... " in the middle is what tells a result line from them.
Lines result_lines(const std::string& out) {
    Lines found;
    for (const std::string& line : lines_starting_with(out, {"test "})) {
        if (line.find(" ... ") != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Works on its own copy, so the caller's list keeps its order. Duplicates stay, so a test reported
// twice still makes two sorted lists differ.
Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Moves on by one character after a match, not by the length of the part, so overlapping matches
// count: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The expected names are bare and in the order of the table, whatever the order of the filters;
// the test adds the ": test" that the listing prints after a name.
struct ListCase {
    std::string label;
    Lines args;
    Lines listed;
};

TEST(TestkitRunner, ListShowsTheSelectedTests) {
    // Filters and skips match anywhere in a name unless --exact is given. Skipping "eta" therefore
    // drops beta_fails, zeta_slow, eta_ignored and theta_ignored, while with --exact the same word
    // names no test and only eta_ignored goes. The filter "ta_" picks six tests, from which the
    // skip of "zeta" takes zeta_slow and leaves five.
    const std::vector<ListCase> cases = {
        {"no filter selects all", {}, table_order},
        {"a filter matches part of a name", {"throws"}, {"delta_throws_std", "epsilon_throws_int"}},
        {"any of several filters", {"zeta", "alpha"}, {"alpha_passes", "zeta_slow"}},
        {"exact matches the whole name", {"--exact", "alpha_passes"}, {"alpha_passes"}},
        {"exact refuses a part", {"--exact", "alpha"}, {}},
        {"skip repeated",
         {"--skip", "ignored", "--skip", "expected"},
         {"alpha_passes", "beta_fails", "gamma_passes_loudly", "delta_throws_std", "epsilon_throws_int", "zeta_slow",
          "lambda_prints_markup"}},
        {"skip matches part of a name",
         {"--skip", "eta"},
         {"alpha_passes", "gamma_passes_loudly", "delta_throws_std", "epsilon_throws_int", "iota_expected_to_fail",
          "kappa_expected_to_fail_but_passes", "lambda_prints_markup"}},
        {"exact skip matches the whole name",
         {"--exact", "--skip", "eta_ignored", "--skip", "eta"},
         {"alpha_passes", "beta_fails", "gamma_passes_loudly", "delta_throws_std", "epsilon_throws_int", "zeta_slow",
          "theta_ignored", "iota_expected_to_fail", "kappa_expected_to_fail_but_passes", "lambda_prints_markup"}},
        {"filter and skip together",
         {"ta_", "--skip", "zeta"},
         {"beta_fails", "delta_throws_std", "eta_ignored", "theta_ignored", "iota_expected_to_fail"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.label);
        Lines args = {"--list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const support::Output output = run_demo(args);
        std::string expected;
        for (const std::string& name : c.listed) {
            expected += name + ": test\n";
        }
        EXPECT_EQ(output.status.code, 0u);
        // Comparing the whole output pins the order and rules out a header or a summary. Where
        // nothing is selected the listing is empty, and standard error must be empty as well.
        EXPECT_EQ(output.out, expected);
        EXPECT_EQ(output.err, "");
    }
}

// The running field is the header line without its line ends, reported holds names to look up in
// result_line, and summary stops at the semicolon before the elapsed time.
struct RunCase {
    std::string label;
    Lines args;
    Env env;
    std::uint32_t status;
    std::string running;
    Lines reported;
    std::string summary;
};

TEST(TestkitRunner, ReportsEachSelectedTestAndCountsThem) {
    // The counts of a row must add up to the eleven tests. For the whole table that is 4 passed, 5
    // failed and 2 ignored; when four tests are selected, 7 are filtered out. In the row "exact
    // with a skip", "alpha" is no full name and eta_ignored is skipped, so zeta_slow alone runs
    // and 10 are filtered out.
    const std::vector<RunCase> cases = {
        {"whole table",
         {},
         {},
         101,
         "running 11 tests",
         table_order,
         "test result: FAILED. 4 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out;"},
        {"whole table on one thread",
         {"--test-threads", "1"},
         {},
         101,
         "running 11 tests",
         table_order,
         "test result: FAILED. 4 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out;"},
        {"thread count from the environment",
         {},
         {{"TESTKIT_THREADS", "2"}},
         101,
         "running 11 tests",
         table_order,
         "test result: FAILED. 4 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out;"},
        {"all selected pass",
         {"alpha", "gamma", "zeta", "iota"},
         {},
         0,
         "running 4 tests",
         {"alpha_passes", "gamma_passes_loudly", "zeta_slow", "iota_expected_to_fail"},
         "test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 7 filtered out;"},
        {"one failure leaves the others running",
         {"alpha", "beta", "gamma"},
         {},
         101,
         "running 3 tests",
         {"alpha_passes", "beta_fails", "gamma_passes_loudly"},
         "test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 8 filtered out;"},
        {"exact with a skip",
         {"--exact", "zeta_slow", "eta_ignored", "alpha", "--skip", "eta_ignored"},
         {},
         0,
         "running 1 test",
         {"zeta_slow"},
         "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 10 filtered out;"},
        {"ignored only",
         {"ignored"},
         {},
         0,
         "running 2 tests",
         {"eta_ignored", "theta_ignored"},
         "test result: ok. 0 passed; 0 failed; 2 ignored; 0 measured; 9 filtered out;"},
        {"expected failures",
         {"expected"},
         {},
         101,
         "running 2 tests",
         {"iota_expected_to_fail", "kappa_expected_to_fail_but_passes"},
         "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 9 filtered out;"},
        {"nothing selected",
         {"no_such_test"},
         {},
         0,
         "running 0 tests",
         {},
         "test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 11 filtered out;"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, c.env);
        Lines expected;
        for (const std::string& name : c.reported) {
            expected.push_back(result_line.at(name));
        }
        EXPECT_EQ(output.status.code, c.status);
        EXPECT_TRUE(output.out.starts_with("\n" + c.running + "\n")) << output.out;
        // Several rows leave the number of threads open or set it to two, so results may come in
        // any order; sorting both sides compares which lines there are, not when they came.
        EXPECT_EQ(sorted(result_lines(output.out.str())), sorted(expected));
        EXPECT_EQ(lines_starting_with(output.out.str(), {"test result: "}).size(), 1u);
        // The time differs from run to run, so the match ends just before it.
        EXPECT_NE(output.out.find("\n" + c.summary + " finished in "), std::string::npos) << output.out;
    }
}

// The status and the warning are separate expectations, because the default mode warns and still
// exits with 0, whereas "fail" warns and exits with 101.
struct NoTestsCase {
    std::string label;
    Lines args;
    Env env;
    std::uint32_t status;
    bool warned;
};

TEST(TestkitRunner, SaysWhenTheFiltersSelectNoTest) {
    // The warning names the tests in table order, so this text has to follow table_order.
    const std::string names =
        "alpha_passes, beta_fails, gamma_passes_loudly, delta_throws_std, epsilon_throws_int, zeta_slow, "
        "eta_ignored, theta_ignored, iota_expected_to_fail, kappa_expected_to_fail_but_passes, "
        "lambda_prints_markup";
    const std::vector<NoTestsCase> cases = {
        {"warn by default", {"alpah"}, {}, 0, true},
        {"fail", {"alpah", "--no-tests", "fail"}, {}, 101, true},
        {"fail from the environment", {"alpah"}, {{"TESTKIT_NO_TESTS", "fail"}}, 101, true},
        {"pass", {"alpah", "--no-tests=pass"}, {}, 0, false},
        {"a selection is no warning", {"alpha"}, {{"TESTKIT_NO_TESTS", "fail"}}, 0, false},
    };
    for (const NoTestsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, c.env);
        EXPECT_EQ(output.status.code, c.status);
        // Compares all of standard error, so a run that should not warn must leave it empty.
        EXPECT_EQ(output.err, c.warned ? "warning: no test matches \"alpah\"; the tests are: " + names + "\n" : "");
        // The verdict is the exit status's.
        const std::string verdict = c.status == 0 ? "test result: ok. " : "test result: FAILED. ";
        EXPECT_NE(output.out.find("\n" + verdict), std::string::npos) << output.out;
    }
    // The warning groups what was typed: filters first, then skips, then --exact. That is why "b",
    // typed last, is expected right after "alpha".
    const support::Output everything = run_demo({"--exact", "alpha", "--skip", "x", "b"});
    EXPECT_TRUE(everything.err.starts_with(R"(warning: no test matches "alpha", "b", --skip "x", --exact; )"))
        << everything.err;
    // When the filters selected tests and --skip left out each, the warning
    // says so rather than that nothing matched.
    const struct {
        Lines args;
        std::string warning;
    } skipped_all[] = {
        {{"alpha", "gamma", "--skip", "pass"},
         "warning: --skip \"pass\" left out every test selected (alpha_passes, gamma_passes_loudly); "
         "no test is left to run\n"},
        {{"--skip", "_", "--skip", "x"},
         "warning: --skip \"_\", \"x\" left out every test selected (" + names + "); no test is left to run\n"},
        {{"--exact", "beta_fails", "--skip", "beta_fails", "--no-tests", "fail"},
         "warning: --skip \"beta_fails\" left out every test selected (beta_fails); no test is left to run\n"},
    };
    for (const auto& c : skipped_all) {
        // The label is the last argument, so a row needs at least one.
        SCOPED_TRACE(c.args.back());
        const support::Output output = run_demo(c.args);
        // The skips are quoted as typed even where one would do: "_" occurs in all eleven names,
        // yet "x" is listed beside it. The text is the same under --no-tests fail, which the last
        // row shows.
        EXPECT_EQ(output.err, c.warning);
    }
    // Listing is exempt from the rule about empty selections: even with "fail" set in the
    // environment, a filter that matches nothing gives status 0 and no output on either stream.
    const support::Output listed = run_demo({"--list", "alpah"}, {{"TESTKIT_NO_TESTS", "fail"}});
    EXPECT_EQ(listed.status.code, 0u);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err, "");
}

TEST(TestkitRunner, RunsIgnoredTestsOnlyWhenAsked) {
    // --ignored runs the ignored tests in place of the others, while --include-ignored adds them
    // to what the filter selects. The filter "eta" matches beta_fails, zeta_slow, eta_ignored and
    // theta_ignored, hence four tests. Both ignored tests fail once they run, so both rows expect
    // status 101.
    const struct {
        Lines args;
        std::string running;
        Lines reported;
    } cases[] = {
        {{"--ignored"}, "running 2 tests", {"test eta_ignored ... FAILED", "test theta_ignored ... FAILED"}},
        {{"--include-ignored", "eta"},
         "running 4 tests",
         {"test beta_fails ... FAILED", "test zeta_slow ... ok", "test eta_ignored ... FAILED",
          "test theta_ignored ... FAILED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const support::Output output = run_demo(c.args);
        EXPECT_EQ(output.status.code, 101u);
        EXPECT_TRUE(output.out.starts_with("\n" + c.running + "\n")) << output.out;
        EXPECT_EQ(sorted(result_lines(output.out.str())), sorted(c.reported)) << output.out;
        // What an ignored test does is what it says when it runs.
        EXPECT_NE(output.out.find("an ignored test ran"), std::string::npos) << output.out;
    }
}

TEST(TestkitRunner, ReportTimeAddsEachTestsTimeToItsLine) {
    const support::Output output = run_demo({"--report-time", "--exact", "alpha_passes", "beta_fails", "eta_ignored"});
    // Sorting puts alpha, beta and eta at indices 0, 1 and 2 whatever order they finished in. The
    // size is asserted next because the checks below index into the list.
    const Lines lines = sorted(result_lines(output.out.str()));
    ASSERT_EQ(lines.size(), 3u) << output.out;
    // The time is matched by its form, as in <0.012s>, with exactly three decimals, since its
    // value changes from run to run.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(test alpha_passes \.\.\. ok <[0-9]+\.[0-9]{3}s>)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(test beta_fails \.\.\. FAILED <[0-9]+\.[0-9]{3}s>)")))
        << lines[1];
    // An ignored test is not run, so its line carries no time even with --report-time.
    EXPECT_EQ(lines[2], "test eta_ignored ... ignored, needs a network");
}

// The message is written without its line end, which the test adds before it compares all of
// standard error.
struct ErrorCase {
    std::string label;
    Lines args;
    Env env;
    std::string message;
};

TEST(TestkitRunner, RefusesABadCommandLine) {
    // One refusal from the arguments and one from the environment show both
    // reaching the parser and its message reaching standard error; the
    // options table in testkit_options_test holds every refusal.
    const std::vector<ErrorCase> cases = {
        {"zero threads",
         {"--test-threads", "0"},
         {},
         R"(error: --test-threads must be a positive whole number, got "0")"},
        {"bad environment threads",
         {},
         {{"TESTKIT_THREADS", "abc"}},
         R"(error: TESTKIT_THREADS must be a positive whole number, got "abc")"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, c.env);
        EXPECT_EQ(output.status.code, 101u);
        EXPECT_EQ(output.err, c.message + "\n");
        // A refusal comes before the report begins, so not even the "running" header may be out.
        EXPECT_EQ(output.out, "");
    }
}

// The line that closes a failed test's output: the demo started again, as
// PowerShell on Windows or sh elsewhere reads it.
std::string rerun(const std::string& name) {
    // PowerShell needs the & to run a quoted path. The path for sh is put in bare, which presumes
    // a demo path that needs no quoting there.
    const std::string program =
        built_for_windows ? "& '" + std::string(TESTKIT_DEMO_PATH) + "'" : std::string(TESTKIT_DEMO_PATH);
    return "rerun just this test, keeping its temporary files: " + program + " --exact " + name + " --keep-tmp\n";
}

struct StreamsCase {
    std::string label;
    Lines args;
    Lines out_has;
};

TEST(TestkitRunner, EachTestStartsWithTheStandardStreamsAsTheRunnerFoundThem) {
    // One thread makes b_leaves_formatting_changed run before c_prints_numbers. The numbers must
    // still appear in the default format of a stream: had std::hex been left on, 255 would read
    // ff. The uncaptured row skips the test of a capture that runs out of memory, as nothing is
    // captured there.
    const std::vector<StreamsCase> cases = {
        {"captured",
         {"--test-threads", "1", "--show-output"},
         {"test a_capture_runs_out_of_memory ... FAILED\n",
          "---- a_capture_runs_out_of_memory stdout ----\n"
          "the test's output could not be captured (out of memory); what is shown is incomplete\n",
          "test c_prints_numbers ... ok\n", "---- c_prints_numbers stdout ----\n255 3.14159\n1e-09\n"}},
        {"not captured", {"--test-threads", "1", "--nocapture", "--skip", "a_"}, {"255 3.14159\n"}},
    };
    for (const StreamsCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, {{"TESTKIT_DEMO_TABLE", "streams"}});
        const std::string out = output.out.str();
        for (const std::string& part : c.out_has) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        // Without proof that the test which changes the formatting ran, default formatting in the
        // next one would show nothing.
        EXPECT_NE(out.find("test b_leaves_formatting_changed ... ok\n"), std::string::npos) << out;
    }
}

// Text sent to cout and to cerr ends up in one block in the order it was written. The failure
// message follows the test's own output, and the rerun line closes the block.
const std::string beta_captured =
    "---- beta_fails stdout ----\nstart beta_fails\nbeta to cout\nbeta to cerr\nend beta_fails\n"
    "beta failed on purpose\n" +
    rerun("beta_fails") + "\n";
// Without capture the test's own output has already gone to the real streams, so the block holds
// just the failure message and the rerun line.
const std::string beta_uncaptured =
    "---- beta_fails stdout ----\nbeta failed on purpose\n" + rerun("beta_fails") + "\n";
// A passing test has no failure message and no rerun line, so its block ends with what the test
// wrote and a blank line.
const std::string gamma_captured =
    "---- gamma_passes_loudly stdout ----\nstart gamma_passes_loudly\ngamma to cout\ngamma to cerr\n"
    "gamma to clog\nend gamma_passes_loudly\n\n";

// The lists hold fragments that the two streams must or must not contain; an empty list checks
// nothing.
struct OutputCase {
    std::string label;
    Lines args;
    Env env;
    Lines out_has;
    Lines out_lacks;
    Lines err_has;
    Lines err_lacks;
};

TEST(TestkitRunner, ShowsCapturedOutputOnlyWhereAskedFor) {
    // One test that fails and one that passes, so a single run shows which of the two has its
    // output printed.
    const Lines pair = {"beta_fails", "gamma_passes_loudly"};
    const Lines pair_nocapture = {"beta_fails", "gamma_passes_loudly", "--nocapture"};
    const Lines pair_show = {"beta_fails", "gamma_passes_loudly", "--show-output"};
    const Lines passed_through_err = {"beta to cerr\n", "gamma to cerr\n", "gamma to clog\n"};
    // Longer fragments run across headings and blocks, so they also fix what stands next to what:
    // successes come before failures, and the list of names before the verdict. The last row runs
    // the whole table without fixing the number of threads, yet expects the five failures in table
    // order. The absent iota text shows that the output of a passing test stays hidden.
    const std::vector<OutputCase> cases = {
        {"captured, shown for the failure",
         pair,
         {},
         {"\nfailures:\n\n" + beta_captured + "failures:\n    beta_fails\n\ntest result: "},
         {"gamma to", "successes:"},
         {},
         {"beta to", "gamma to"}},
        {"TESTKIT_NOCAPTURE=0 keeps capture",
         pair,
         {{"TESTKIT_NOCAPTURE", "0"}},
         {beta_captured},
         {"gamma to"},
         {},
         {"beta to", "gamma to"}},
        {"show output adds the successes",
         pair_show,
         {},
         {"\nsuccesses:\n\n" + gamma_captured + "successes:\n    gamma_passes_loudly\n\nfailures:\n\n" + beta_captured},
         {},
         {},
         {"beta to", "gamma to"}},
        {"nocapture passes output through",
         pair_nocapture,
         {},
         {beta_uncaptured, "beta to cout\n", "gamma to cout\n"},
         {"successes:"},
         passed_through_err,
         {}},
        {"TESTKIT_NOCAPTURE=1 passes output through",
         pair,
         {{"TESTKIT_NOCAPTURE", "1"}},
         {beta_uncaptured, "beta to cout\n", "gamma to cout\n"},
         {},
         passed_through_err,
         {}},
        {"failure messages and the failures list in table order",
         {},
         {},
         {"---- delta_throws_std stdout ----\nstart delta_throws_std\nend delta_throws_std\ndelta broke\n" +
              rerun("delta_throws_std") + "\n",
          "---- epsilon_throws_int stdout ----\nstart epsilon_throws_int\nend epsilon_throws_int\n"
          "test threw an exception of unknown type\n" +
              rerun("epsilon_throws_int") + "\n",
          "\ntest did not fail as expected\n" + rerun("kappa_expected_to_fail_but_passes") + "\n",
          "\nfailures:\n    beta_fails\n    delta_throws_std\n    epsilon_throws_int\n"
          "    kappa_expected_to_fail_but_passes\n    lambda_prints_markup\n\ntest result: FAILED."},
         {"an ignored test ran", "iota failed as expected"},
         {},
         {}},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, c.env);
        // The same status fits each row, as beta_fails is part of each selection.
        EXPECT_EQ(output.status.code, 101u);
        for (const std::string& part : c.out_has) {
            EXPECT_NE(output.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << output.out;
        }
        for (const std::string& part : c.out_lacks) {
            EXPECT_EQ(output.out.find(part), std::string::npos) << "present: " << part << "\nin:\n" << output.out;
        }
        for (const std::string& part : c.err_has) {
            EXPECT_NE(output.err.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << output.err;
        }
        for (const std::string& part : c.err_lacks) {
            EXPECT_EQ(output.err.find(part), std::string::npos) << "present: " << part << "\nin:\n" << output.err;
        }
    }
}

// A row has to bring both a single thread and uncaptured output, by option or by environment.
struct OrderCase {
    std::string label;
    Lines args;
    Env env;
};

TEST(TestkitRunner, OneThreadRunsTestsOneAfterAnotherInTableOrder) {
    // Uncaptured output is needed as well as one thread: with capture, the start and end lines of
    // passing tests would not be shown, and those of failed tests would come in the report at the
    // end.
    const std::vector<OrderCase> cases = {
        {"option", {"--nocapture", "--test-threads", "1"}, {}},
        {"option beats the environment",
         {"--test-threads", "1"},
         {{"TESTKIT_THREADS", "8"}, {"TESTKIT_NOCAPTURE", "1"}}},
        {"environment", {"--nocapture"}, {{"TESTKIT_THREADS", "1"}}},
    };
    Lines expected_trace;
    Lines expected_results;
    for (const std::string& name : table_order) {
        // An ignored test writes no start or end line but still gets a result line. Nine of the
        // eleven tests run, which makes 18 trace lines and 11 results.
        if (!name.ends_with("_ignored")) {
            expected_trace.push_back("start " + name);
            expected_trace.push_back("end " + name);
        }
        expected_results.push_back(result_line.at(name));
    }
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(c.args, c.env);
        EXPECT_EQ(output.status.code, 101u);
        // Left unsorted on purpose of the test: two tests that overlapped would show a second
        // "start" before the first "end".
        EXPECT_EQ(lines_starting_with(output.out.str(), {"start ", "end "}), expected_trace);
        EXPECT_EQ(result_lines(output.out.str()), expected_results);
    }
}

TEST(TestkitRunner, ReportsASlowTestOnceAndLetsItFinish) {
    // The limit of 200 fits five times into the 1000 set for the slow test, so a notice repeated
    // at each interval would be counted more than once.
    const support::Output output =
        run_demo({"--exact", "zeta_slow"}, {{"TESTKIT_DEMO_SLOW_MS", "1000"}, {"TESTKIT_DEMO_WARN_AFTER_MS", "200"}});
    const std::string notice = "test zeta_slow has been running for over 200 milliseconds\n";
    EXPECT_EQ(output.status.code, 0u);
    EXPECT_EQ(count_of(output.out.str(), notice), 1u) << output.out;
    // The result must follow the notice directly, which shows that the test went on to finish
    // after it was reported.
    EXPECT_NE(output.out.find(notice + "test zeta_slow ... ok\n"), std::string::npos) << output.out;
}

// lambda_prints_markup writes an escape sequence of its own, so it stays out
// wherever the report is looked at for colour.
const Lines without_lambda = {"--skip", "lambda", "--test-threads", "1"};

// Puts the further arguments behind the first ones and leaves the caller's lists unchanged, so a
// shared constant such as without_lambda can be passed in.
Lines with(Lines args, const Lines& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct ColorCase {
    std::string label;
    Lines args;
    Env env;
    std::uint32_t status;
    Lines out_has;  // none: the report must hold no escape sequence at all
};

TEST(TestkitRunner, ColoursTheReportOnlyWhenAskedFor) {
    // Ten marks in table order, from alpha to kappa, since lambda is skipped. They can be written
    // as one fixed string only because without_lambda also asks for a single thread.
    const std::string terse_marks = green(".") + red("F") + green(".") + red("F") + red("F") + green(".") +
                                    yellow("i") + yellow("i") + green(".") + red("F") + "\n";
    // In the first row NO_COLOR is set to the empty string, so that the pipe and not the variable
    // is what keeps colour off. In the row with --show-output the captured text of gamma is
    // expected plain, as colour belongs to the report's verdicts.
    const std::vector<ColorCase> cases = {
        {"automatic into a pipe", {}, {{"NO_COLOR", ""}}, 101, {}},
        {"auto into a pipe", {"--color", "auto"}, {}, 101, {}},
        {"never", {"--color", "never"}, {}, 101, {}},
        {"never, terse", {"--color=never", "-q"}, {}, 101, {}},
        {"always",
         {"--color", "always", "--show-output"},
         {},
         101,
         {"test alpha_passes ... " + green("ok") + "\n", "test beta_fails ... " + red("FAILED") + "\n",
          "test eta_ignored ... " + yellow("ignored") + ", needs a network\n",
          "\ntest result: " + red("FAILED") + ". 4 passed;",
          "---- gamma_passes_loudly stdout ----\nstart gamma_passes_loudly\ngamma to cout\n"}},
        {"always beats NO_COLOR",
         {"--color=always", "alpha"},
         {{"NO_COLOR", "1"}},
         0,
         {"test alpha_passes ... " + green("ok") + "\n", "\ntest result: " + green("ok") + ". 1 passed;"}},
        {"always, terse", {"--color", "always", "--format", "terse"}, {}, 101, {"\nrunning 10 tests\n" + terse_marks}},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Output output = run_demo(with(without_lambda, c.args), c.env);
        EXPECT_EQ(output.status.code, c.status);
        if (c.out_has.empty()) {
            EXPECT_EQ(output.out.find('\x1b'), std::string::npos) << output.out;
            // An empty output would hold no escape sequence either, so the summary must be there
            // for the check above to count.
            EXPECT_NE(output.out.find("test result: "), std::string::npos) << output.out;
        }
        for (const std::string& part : c.out_has) {
            EXPECT_NE(output.out.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << output.out;
        }
    }
}

TEST(TestkitRunner, TerseFormatShowsACharacterPerTestAndTheUsualSummary) {
    const std::vector<Lines> cases = {{"--format", "terse"}, {"--format=terse"}, {"-q"}, {"--quiet"}};
    for (const Lines& args : cases) {
        SCOPED_TRACE(args.front());
        // One thread is needed because the marks carry no names; their position is all that links
        // them to a test.
        const support::Output output = run_demo(with({"--test-threads", "1"}, args));
        EXPECT_EQ(output.status.code, 101u);
        // The eleven marks stand for alpha to lambda in table order, so both ignored tests show as
        // "ii" in seventh and eighth place.
        EXPECT_TRUE(output.out.starts_with("\nrunning 11 tests\n.F.FF.ii.FF\n\nfailures:\n\n---- beta_fails stdout"))
            << output.out;
        // No result line of the pretty format may slip in between or after the marks.
        EXPECT_EQ(result_lines(output.out.str()), Lines{}) << output.out;
        EXPECT_NE(output.out.find("\ntest result: FAILED. 4 passed; 5 failed; 2 ignored; 0 measured; 0 filtered out;"),
                  std::string::npos)
            << output.out;
    }
}

// On Windows the filter has no form in the ANSI code page: the runner must
// read its command line in UTF-16.
TEST(TestkitRunner, AFilterBeyondAsciiArrivesAsTyped) {
    // The filter matches no test, so the warning quotes it back and thereby shows what the runner
    // read. The bytes must return unchanged, and the status is 0 because an empty selection only
    // warns by default.
    const support::Output run = run_demo({"\xE6\x97\xA5\xC3\xA9t\xC3\xA9"});
    EXPECT_EQ(run.status.code, 0u) << run.err;
    EXPECT_TRUE(run.err.starts_with("warning: no test matches \"\xE6\x97\xA5\xC3\xA9t\xC3\xA9\"; the tests are: "))
        << run.err;
}

}  // namespace
