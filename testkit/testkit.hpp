#pragma once

// The entry to testkit for a test program: the test table (test.hpp), what a
// running test may call, and test_main. The rest of testkit sits below it;
// nothing below includes this header.
//
// Each operating-system concern of the runner is a triple: NAME.hpp declares
// the seam, NAME_posix.cpp and NAME_win32.cpp implement it, and CMake builds
// one of the two (broken_pipe, interrupt, processors, terminal, thread_name).
// A platform file opens with a line saying what belongs in it; logic that
// needs no system call stays in a neutral file, which has no #if.

#include "testkit/test.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace testkit {

// Whether the running test_main was asked to keep the temporary files of
// failed tests (--keep-tmp, TESTKIT_KEEP_TMP): a test that fails then leaves
// its files in place and names them in its output. False before test_main
// starts. Thread-safe.
bool keep_temporary_files() noexcept;

// Whether the running test_main was asked to show tests' output as it comes
// (--nocapture) or that of passing tests too (--show-output): a person then
// wants all of it, where the report otherwise shows a long output cut. False
// before test_main starts. Thread-safe.
bool whole_output_requested() noexcept;

// Writes `line` and a line end to the calling test's output, and names it
// again should the run be interrupted before the test ends: for what a test
// keeps on disk for later, such as "kept sandbox home: PATH". Thread-safe.
void note_kept(const std::string& line);

// Writes `line` to the calling test's output and has the report show it as
// a warning after the test's result, whether it passed or failed: for what
// a passing test still wants a person to know. Thread-safe.
void warn(const std::string& line);

// A command-line flag of the test program that stands for one of its
// environment settings: giving `flag` sets `name` to `value` for the run.
struct FlagSetting {
    std::string_view flag;
    std::string_view name;
    std::string_view value;
};

// The value of the test program's setting `name` for this run: what a
// FlagSetting given on the command line set it to, else the environment's;
// no value when neither sets it. Thread-safe once test_main has started.
std::optional<std::string> setting(std::string_view name);

// What a test program adds to test_main's own behaviour.
struct SuiteHooks {
    // Called once before the first test starts (not for --list or --help):
    // why the run cannot go on, or no value. With a reason the run ends with
    // 101 and starts no test.
    std::optional<std::string> (*preflight)() = nullptr;
    // Called once after preflight, before the first test starts: lines, each
    // ending in a newline, that open the report before "running N tests",
    // saying what the run works with. May throw what test_main reports.
    std::string (*header)() = nullptr;
    // Called once when the run is interrupted, on the thread that noticed,
    // before the runner waits for the running tests: to end what they wait
    // for. Must be thread-safe.
    void (*on_interrupt)() noexcept = nullptr;
    // How long a test runs before the report calls it slow.
    std::chrono::milliseconds warn_after = default_warn_after;
    // The program's own environment settings, shown by --help after the
    // runner's: lines of "    NAME   meaning", each ending in a newline.
    std::string_view help_settings;
    // The environment variables that steer the program: those set and not
    // empty are part of the command a failed test's report offers for
    // running it again.
    std::span<const std::string_view> rerun_settings;
    // Flags the program takes besides the runner's, each a shorthand for a
    // setting (see setting()); --help shows them only through help_settings.
    std::span<const FlagSetting> flag_settings;
};

// Runs the selected tests of `tests` as the command line `argv`, the process
// environment and `hooks` say (`argc` and `argv` must be main's: on Windows
// the command line is read again in UTF-16, see
// support::command_line_arguments), prints the report to standard output,
// with --junit also to a JUnit XML file whose suite is named after the
// program file, and returns the process exit status: 0 when every selected
// test passed and every report was written (also for --help and --list), 101
// otherwise. Default hooks make a plain run. An interrupted run (see usage())
// calls hooks.on_interrupt, starts no more tests, waits for the running ones,
// prints which had not finished, writes no JUnit report and ends the process
// as interrupted instead of returning. Never throws.
int test_main(std::span<const Test> tests, int argc, char** argv, const SuiteHooks& hooks = {});

}  // namespace testkit
