// The console report's progress part, fed results directly: the terse
// line breaks and the colours, which a run of the demo shows only in part.
#include "testkit/report.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using testkit::Format;
using testkit::Outcome;
using testkit::ProgressReport;
using testkit::Result;

// Hands made-up results to ProgressReport and report_summary and compares what they write to a
// string stream with literal text. result_of builds the results and points them at one of two
// shared tests, so the names t and skip in the expected text come from here. The progress cases
// call finish before they read the stream, because a terse line that is only partly filled gets
// its line end there. The summary cases need no progress report: they pass a list of results and
// search the text for a fragment.
const testkit::Test test_t{.name = "t", .fn = nullptr};
const testkit::Test test_skip{.name = "skip", .fn = nullptr, .ignored = true, .ignore_reason = "no disk"};

// The result holds a pointer, so its test must outlive it, as these namespace-scope constants do.
// An ignored result needs test_skip, whose reason gives "ignored, no disk" in the pretty format.
Result result_of(Outcome outcome) {
    Result result;
    result.test = outcome == Outcome::ignored ? &test_skip : &test_t;
    result.outcome = outcome;
    return result;
}

TEST(ProgressReport, TerseBreaksTheLineAfterEvery88Results) {
    // The counts sit on both sides of a break: 88 must give one full line with no blank one after
    // it, 89 a second line with one dot, and 0 no text at all.
    for (const std::size_t count : {0u, 1u, 87u, 88u, 89u, 176u, 200u}) {
        SCOPED_TRACE(count);
        std::ostringstream out;
        ProgressReport progress(out, {false, Format::terse});
        for (std::size_t i = 0; i < count; ++i) {
            progress.result(result_of(Outcome::passed));
        }
        progress.finish();
        std::string expected;
        // Takes off what it has just written, so the unsigned count ends at exactly 0: 200 gives
        // lines of 88, 88 and 24.
        for (std::size_t left = count; left > 0; left -= std::min<std::size_t>(left, 88)) {
            expected += std::string(std::min<std::size_t>(left, 88), '.') + "\n";
        }
        EXPECT_EQ(out.str(), expected);
    }
}

TEST(ProgressReport, ASlowNoticeGetsALineOfItsOwnInTerseFormat) {
    std::ostringstream out;
    ProgressReport progress(out, {false, Format::terse});
    progress.result(result_of(Outcome::passed));
    progress.result(result_of(Outcome::failed));
    // The notice comes while ".F" is still an open line, so that line must be ended first. The
    // next mark then starts a fresh line.
    progress.slow(test_t, std::chrono::seconds(60));
    progress.result(result_of(Outcome::ignored));
    progress.finish();
    EXPECT_EQ(out.str(), ".F\ntest t has been running for over 60 seconds\ni\n");
}

struct StyleCase {
    std::string label;
    testkit::ReportStyle style;
    std::string expected;  // for a passed, a failed and an ignored result
};

TEST(ProgressReport, ColoursOnlyTheVerdict) {
    const std::vector<StyleCase> cases = {
        {"pretty", {false, Format::pretty}, "test t ... ok\ntest t ... FAILED\ntest skip ... ignored, no disk\n"},
        {"pretty in colour",
         {true, Format::pretty},
         "test t ... \x1b[32mok\x1b[0m\ntest t ... \x1b[31mFAILED\x1b[0m\n"
         "test skip ... \x1b[33mignored\x1b[0m, no disk\n"},
        {"terse", {false, Format::terse}, ".Fi\n"},
        {"terse in colour", {true, Format::terse}, "\x1b[32m.\x1b[0m\x1b[31mF\x1b[0m\x1b[33mi\x1b[0m\n"},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::ostringstream out;
        ProgressReport progress(out, c.style);
        for (const Outcome outcome : {Outcome::passed, Outcome::failed, Outcome::ignored}) {
            progress.result(result_of(outcome));
        }
        progress.finish();
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(ReportSummary, ColoursTheVerdictWhenAsked) {
    const std::vector<Result> passed = {result_of(Outcome::passed)};
    const std::vector<Result> failed = {result_of(Outcome::failed)};
    const struct {
        const std::vector<Result>& results;
        bool color;
        std::string verdict;
    } cases[] = {
        {passed, false, "test result: ok. 1 passed"},
        {passed, true, "test result: \x1b[32mok\x1b[0m. 1 passed"},
        {failed, false, "test result: FAILED. 0 passed"},
        {failed, true, "test result: \x1b[31mFAILED\x1b[0m. 0 passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        std::ostringstream out;
        testkit::report_summary(out, c.results,
                                {.elapsed = std::chrono::seconds(1), .color = c.color, .program = "demo"});
        // The line end in front and the "; " behind tie the match to a whole verdict and count.
        EXPECT_NE(out.str().find("\n" + c.verdict + "; "), std::string::npos) << out.str();
        EXPECT_EQ(out.str().find('\x1b') != std::string::npos, c.color) << out.str();
    }
}

TEST(ReportSummary, AFailedRunIsFailedEvenWithoutAFailedTest) {
    const std::vector<Result> passed = {result_of(Outcome::passed)};
    std::ostringstream out;
    // The flag for the whole run decides the verdict, while the counts still come from the
    // results: FAILED beside 1 passed and 0 failed.
    testkit::report_summary(out, passed, {.elapsed = std::chrono::seconds(1), .passed = false, .program = "demo"});
    EXPECT_NE(out.str().find("\ntest result: FAILED. 1 passed; 0 failed; "), std::string::npos) << out.str();
}

TEST(ReportSummary, EachFailureEndsWithTheCommandThatRunsItAgainWithTheSettingsOfTheRun) {
    Result failed = result_of(Outcome::failed);
    failed.failure = "broke";
    std::ostringstream out;
    testkit::report_summary(out, std::vector<Result>{failed},
                            {.program = "./demo", .settings = {{"CLI", "/opt/cli"}}, .shell = testkit::Shell::posix});
    EXPECT_NE(out.str().find("---- t stdout ----\nbroke\nrerun just this test, keeping its temporary files: "
                             "CLI='/opt/cli' ./demo --exact t --keep-tmp\n\nfailures:\n    t\n"),
              std::string::npos)
        << out.str();
}

}  // namespace
