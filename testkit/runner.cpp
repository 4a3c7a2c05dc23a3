// runner.hpp: selecting tests, and running each on a thread of its own,
// captured and timed, told of on the caller's thread as it ends or runs slow.

#include "testkit/runner.hpp"

#include "support/worker_thread.hpp"
#include "testkit/capture.hpp"
#include "testkit/thread_name.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

bool matches(std::string_view name, std::string_view pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
}

bool matches_any(std::string_view name, std::span<const std::string> patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return matches(name, pattern, exact); });
}

thread_local Result* current_result = nullptr;

// What the workers tell the main thread. `done` is reserved for every test up
// front, so a worker never allocates while it holds the lock.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> done;
};

// Runs the test and returns why it failed, or no value when it returned.
std::optional<std::string> invoke(const Test& test) {
    try {
        test.fn();
        return std::nullopt;
    } catch (Failure& failure) {
        // Moved, not copied: a message may carry all a child printed.
        return std::move(failure.message);
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("test threw an exception of unknown type");
    }
}

// noexcept because invoke() catches all a test throws; what is left is running
// out of memory while recording a result, where stopping the process is right.
void work(Board& board, Result& result, std::size_t index, bool capture, std::stop_token stop,
          StandardStreams& streams) noexcept {
    const Test& test = *result.test;
    set_current_thread_name(test.name);
    current_result = &result;
    std::optional<std::string> failure;
    bool lost_output = false;
    const auto start = Clock::now();
    {
        std::optional<CaptureScope> scope;
        if (capture) {
            scope.emplace(result.output);
        }
        failure = invoke(test);
        lost_output = scope && scope->lost_output();
    }
    streams.restore();
    result.duration = Clock::now() - start;
    current_result = nullptr;
    // A test that ends after the stop was ended by it: whatever it concluded
    // is not a verdict on what it tests.
    result.interrupted = stop.stop_requested();
    if (test.should_fail) {
        failure = failure ? std::nullopt : std::optional<std::string>("test did not fail as expected");
    }
    // A harness fault, not the test's outcome: never what a test expects.
    if (lost_output) {
        const std::string lost = "the test's output could not be captured (out of memory); what is shown is incomplete";
        failure = failure ? *failure + "\n" + lost : lost;
    }
    result.outcome = failure ? Outcome::failed : Outcome::passed;
    if (failure) {
        result.failure = std::move(*failure);
    }
    {
        const std::lock_guard lock(board.mutex);
        board.done.push_back(index);
    }
    board.changed.notify_one();
}

}  // namespace

void record_kept(std::string what) {
    if (current_result != nullptr) current_result->kept.push_back(std::move(what));
}

void record_warning(std::string what) {
    if (current_result != nullptr) current_result->warnings.push_back(std::move(what));
}

Selection select_tests(std::span<const Test> tests, std::span<const std::string> filters,
                       std::span<const std::string> skips, bool exact, IgnoredTests ignored) {
    Selection selection;
    for (const Test& test : tests) {
        const bool wanted = (filters.empty() || matches_any(test.name, filters, exact)) &&
                            (ignored != IgnoredTests::only || test.ignored);
        if (wanted && !matches_any(test.name, skips, exact)) {
            selection.tests.push_back(&test);
        } else {
            ++selection.filtered_out;
        }
    }
    return selection;
}

std::vector<Result> run_tests(std::span<const Test* const> tests, const RunSettings& settings,
                              const RunEvents& events) {
    const std::size_t limit = std::max<std::size_t>(settings.threads, 1);
    std::vector<Result> results(tests.size());
    Board board;
    board.done.reserve(tests.size());
    std::vector<Clock::time_point> started(tests.size());
    std::vector<bool> warned(tests.size(), false);
    std::vector<std::size_t> running;
    std::vector<std::size_t> finished;
    StandardStreams streams;
    // Declared after everything the workers touch, so that on every way out
    // the threads are joined before that state is destroyed.
    std::vector<support::WorkerThread> threads(tests.size());
    for (std::size_t index = 0; index < tests.size(); ++index) {
        results[index].test = tests[index];
    }
    // Wakes the wait below; taking the lock first means a waiter that has
    // just checked the predicate cannot miss it.
    const std::stop_callback wake(settings.stop, [&board] {
        { const std::lock_guard lock(board.mutex); }
        board.changed.notify_all();
    });

    std::size_t next = 0;
    while (next < tests.size() || !running.empty()) {
        if (settings.stop.stop_requested()) {
            for (; next < tests.size(); ++next) {
                results[next].interrupted = true;
            }
        }
        while (running.size() < limit && next < tests.size()) {
            const std::size_t index = next++;
            Result& result = results[index];
            if (result.test->ignored && !settings.run_ignored) {
                events.finished(result);
                continue;
            }
            started[index] = Clock::now();
            threads[index] = support::WorkerThread(
                [&board, &result, index, &settings, &streams] {
                    work(board, result, index, settings.capture, settings.stop, streams);
                },
                support::StackSize::system_default);
            running.push_back(index);
        }
        if (running.empty()) {
            continue;
        }

        std::optional<Clock::time_point> deadline;
        for (const std::size_t index : running) {
            if (!warned[index]) {
                const auto due = started[index] + settings.warn_after;
                deadline = deadline ? std::min(*deadline, due) : due;
            }
        }
        {
            std::unique_lock lock(board.mutex);
            const auto any_done = [&] {
                return !board.done.empty() || (settings.stop.stop_requested() && next < tests.size());
            };
            if (deadline) {
                board.changed.wait_until(lock, *deadline, any_done);
            } else {
                board.changed.wait(lock, any_done);
            }
            finished.assign(board.done.begin(), board.done.end());
            board.done.clear();
        }

        for (const std::size_t index : finished) {
            threads[index].join();
            running.erase(std::find(running.begin(), running.end(), index));
            if (!results[index].interrupted) {
                events.finished(results[index]);
            }
        }
        // Tests that just finished are out of `running`, so a test that ends
        // near its deadline is never reported slow after its result.
        const auto now = Clock::now();
        for (const std::size_t index : running) {
            if (!warned[index] && now - started[index] >= settings.warn_after) {
                warned[index] = true;
                events.slow(*tests[index]);
            }
        }
    }
    return results;
}

}  // namespace testkit
