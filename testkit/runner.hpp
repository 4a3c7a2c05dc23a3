#pragma once

// Selecting tests and running them on threads of their own, telling of each
// as it ends. Knows nothing of the report or the command line.

#include "testkit/options.hpp"
#include "testkit/test.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace testkit {

// The tests a command line selects, in table order, and how many it left out.
struct Selection {
    std::vector<const Test*> tests;
    std::size_t filtered_out = 0;
};

// Selects the tests whose names any of `filters` matches (all when there is
// none) and none of `skips` matches. A pattern matches a name it is part of,
// or with `exact` only the name equal to it. With IgnoredTests::only, a test
// not marked ignored is left out as well.
Selection select_tests(std::span<const Test> tests, std::span<const std::string> filters,
                       std::span<const std::string> skips, bool exact, IgnoredTests ignored = IgnoredTests::skip);

enum class Outcome { passed, failed, ignored };

// How one selected test ended.
struct Result {
    const Test* test = nullptr;
    Outcome outcome = Outcome::ignored;
    std::string output;                        // what the test wrote while captured
    std::string failure;                       // why it failed; empty unless outcome is failed
    std::chrono::duration<double> duration{};  // how long the test ran; zero when ignored
    bool interrupted = false;                  // the run was stopped before this test finished
    std::vector<std::string> kept;             // what the test kept for later, as note_kept named it
    std::vector<std::string> warnings;         // what the test warned of, as warn() gave it
};

struct RunSettings {
    std::size_t threads = 1;  // most tests running at once; 0 counts as 1
    bool capture = true;      // whether each test runs inside a CaptureScope
    std::chrono::milliseconds warn_after = default_warn_after;
    bool run_ignored = false;  // run the tests marked ignored like any other
    std::stop_token stop;      // once requested, no test starts and the running ones count as interrupted
};

// What a run tells while it goes. Both are called on the thread that called
// run_tests, one call at a time.
struct RunEvents {
    std::function<void(const Result&)> finished;  // a test ended, or was met ignored
    std::function<void(const Test&)> slow;        // a test has run for warn_after, once per test
};

// Starts `tests` in table order, each on its own thread named after it, at
// most settings.threads at a time, and returns the results in table order.
// Once settings.stop is requested it starts no test, waits for the running
// ones, and marks those and the unstarted ones interrupted, telling `events`
// of none of them.
// Capturing needs an installed StreamCapture. Joins every thread it started
// before returning or throwing; throws std::system_error when a thread cannot
// start, and what `events` throw.
std::vector<Result> run_tests(std::span<const Test* const> tests, const RunSettings& settings, const RunEvents& events);

// Adds `what` to Result::kept of the test running on the calling thread; does
// nothing on a thread run_tests did not start.
void record_kept(std::string what);

// Adds `what` to Result::warnings of the test running on the calling thread;
// does nothing on a thread run_tests did not start.
void record_warning(std::string what);

}  // namespace testkit
