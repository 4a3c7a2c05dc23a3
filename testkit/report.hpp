#pragma once

#include "testkit/runner.hpp"
#include "testkit/testkit.hpp"

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>

namespace testkit {

// The console report. Each function writes whole lines to `out` in one write
// each and then flushes; a failed write shows only in the state of `out`.
// Not thread-safe: the report has one writer.

// "NAME: test", one line per test.
void report_list(std::ostream& out, std::span<const Test* const> tests);

// The blank line and "running N tests" that open a run.
void report_running(std::ostream& out, std::size_t count);

// "test NAME ... ok", "... FAILED", or "... ignored" with ", REASON" when given.
void report_result(std::ostream& out, const Result& result);

// "test NAME has been running for over DURATION", for a test still running.
void report_slow(std::ostream& out, const Test& test, std::chrono::milliseconds after);

// The closing part: with `show_output` the successes' output and names, then
// the failures' output and names, all in table order, then the
// "test result:" line with the counts and `elapsed`.
void report_summary(std::ostream& out, std::span<const Result> results, std::size_t filtered_out,
                    bool show_output, std::chrono::duration<double> elapsed);

}  // namespace testkit
