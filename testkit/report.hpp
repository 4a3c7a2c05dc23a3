#pragma once

// The console report of a run. Writes only to the stream it is given.

#include "testkit/options.hpp"
#include "testkit/rerun.hpp"
#include "testkit/runner.hpp"
#include "testkit/test.hpp"

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// The console report. Each function writes to `out` in one write and then
// flushes, save that report_summary writes each test's output and failure
// apart from the text around them, never copied; a failed write shows only
// in the state of `out`. Not thread-safe: the report has one writer.

// How the console report looks.
struct ReportStyle {
    bool color = false;  // ok in green, FAILED in red, ignored in yellow (ANSI sequences)
    Format format = Format::pretty;
    bool report_time = false;  // pretty lines of tests that ran end in " <SECONDSs>"
};

// `elapsed` in seconds with `decimals` (0 to 9) digits after the point, as
// both reports write times: "0.012", in any locale. Pure.
std::string seconds_text(std::chrono::duration<double> elapsed, int decimals);

// "NAME: test", one line per test.
void report_list(std::ostream& out, std::span<const Test* const> tests);

// A blank line and `lines` (each ending in a newline), for what a program
// says of its run before the tests start.
void report_header(std::ostream& out, std::string_view lines);

// The blank line and "running N tests" that open a run.
void report_running(std::ostream& out, std::size_t count);

// The results while the run goes. Pretty: "test NAME ... ok", "... FAILED",
// or "... ignored" with ", REASON" when given, a line each, with
// report_time a test that ran followed by " <0.012s>". Terse: '.', 'F'
// or 'i', with a line break after every 88.
class ProgressReport {
public:
    ProgressReport(std::ostream& out, ReportStyle style) : out_(out), style_(style) {}

    void result(const Result& result);

    // "test NAME has been running for over DURATION" on a line of its own,
    // for a test still running.
    void slow(const Test& test, std::chrono::milliseconds after);

    // Ends a terse line that holds characters; call once every result is in.
    void finish();

private:
    std::ostream& out_;
    ReportStyle style_;
    std::size_t column_ = 0;
};

// What the closing part says beside the results.
struct Closing {
    std::size_t filtered_out = 0;
    std::chrono::duration<double> elapsed{};
    bool passed = true;        // false makes the verdict FAILED even when no test failed
    bool show_output = false;  // show the output of passing tests too
    bool color = false;        // colour the verdict
    // How each failed test can be run again alone: the program as it was
    // started, the settings to carry and the shell to write it for.
    std::string_view program{};
    std::vector<Setting> settings{};
    Shell shell = Shell::posix;
};

// The closing part: with show_output the successes' output and names, then
// the failures' output and names, all in table order, then the
// "test result:" line with the counts and the elapsed time, "ok" only when
// the run passed and no test failed. Each failure's output ends with how to
// rerun it alone, keeping its temporary files (see rerun_command).
void report_summary(std::ostream& out, std::span<const Result> results, const Closing& closing);

}  // namespace testkit
