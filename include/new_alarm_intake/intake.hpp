#pragma once

// The interface a test of the intake suite is written with, in the suite's
// own tests and in a CLI team's file of its own: a throw-away home, the
// command that runs the CLI with its home redirected there, the run, checks
// whose failures show what the CLI printed, and the table that hands the
// file's tests to the suite. Kept stable: see CONTRIBUTING.md.
//
// A test is a function that returns when it passes and fails through
// testkit::fail (or a check below) otherwise; it may run on any thread, at
// the same time as the others.

#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "testkit/test.hpp"
#include "testkit/testkit.hpp"

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace intake {

// A table of tests, as a file hands it to the suite: {.name, .fn} and,
// optionally, .ignored with .ignore_reason, or .should_fail.
using testkit::Test;

// Whether a sandbox home that cannot be removed fails its test
// (VOR_HOME_LEFTOVERS=fail) rather than being named in a warning. Fails the
// calling test on a value the suite's checks before a run refuse.
bool home_leftovers_fail();

// A test's throw-away home, removed when the test ends. When the test fails
// and keeping temporary files was asked for, the home stays and its path goes
// to the test's output instead. A home that cannot be removed is never left
// silently: it is named in a warning on the test, or with
// VOR_HOME_LEFTOVERS=fail it fails a passing test.
class SandboxHome {
public:
    SandboxHome() = default;
    SandboxHome(const SandboxHome&) = delete;
    SandboxHome& operator=(const SandboxHome&) = delete;

    // A test fails by throwing, so an exception that began after this home
    // was made and is unwinding now means the test is failing. A passing
    // test can only be failed by throwing from here, hence noexcept(false);
    // the home is the test's first local, so nothing of it is left to destroy.
    ~SandboxHome() noexcept(false) {
        const bool failing = std::uncaught_exceptions() > exceptions_;
        if (failing && testkit::keep_temporary_files()) {
            const std::filesystem::path kept = dir_.release();
            try {
                testkit::note_kept("kept sandbox home: " + support::path_to_utf8(kept));
            } catch (...) {
                // Out of memory while unwinding: the home stays, unnamed.
            }
            return;
        }
        std::string message = remove_or_say_why();
        if (message.empty()) return;
        // What another process still holds once the removal has waited for
        // it (a scanner, an indexer) is no fault of vor's.
        if (!failing && home_leftovers_fail()) testkit::fail(message + " (VOR_HOME_LEFTOVERS=fail)");
        try {
            testkit::warn(message + " (set VOR_HOME_LEFTOVERS=fail to fail the test instead)");
        } catch (...) {
            // Out of memory while unwinding: the failure already on its way is reported.
        }
    }

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    // Removes the home; says why it stays, naming it, when it does. Whatever
    // stopped the removal (running out of memory too) ends here, as another
    // exception may be unwinding.
    std::string remove_or_say_why() noexcept {
        try {
            dir_.remove();
            return {};
        } catch (const std::system_error& error) {
            // Names the home and the entry that stayed.
            try {
                return "sandbox home left behind: " + std::string(error.what());
            } catch (...) {
            }
        } catch (const std::exception& error) {
            try {
                return left_behind_ + ": " + error.what();
            } catch (...) {
            }
        } catch (...) {
        }
        return std::move(left_behind_);
    }

    support::TempDir dir_ = support::TempDir::create();
    int exceptions_ = std::uncaught_exceptions();
    // Made with the home, so that it can be named when memory has run out.
    std::string left_behind_ = "sandbox home left behind: remove " + support::path_to_utf8(dir_.path());
};

// Fills `home` as the CLI expects a home to look (.claude/settings.json
// naming the CLI under VOR and LIVE, .claude/LIVE_AGENT_IDS.json, an empty
// rix folder) and returns the command that runs the CLI, through
// VOR_TARGET_RUNNER when set, with HOME and USERPROFILE set to `home` and
// RIX_HOME to its rix folder. Add the arguments, standard input or further
// environment with Command::arg, stdin_bytes and env. Throws on any setup
// error; fails the calling test when no CLI can be found.
support::Command sandboxed_cli_command(const std::filesystem::path& home);

// Runs `command` under the VOR_TIMEOUT limit and the VOR_OUTPUT_GRACE
// period, writing to the test's output what it was asked and what it did,
// and returns what it left: Output::status (status.success(), and
// support::describe(status) to show it), and the bytes of Output::out and
// Output::err. Fails the calling test when the CLI cannot be started or ran
// out of time, or, with VOR_LEFTOVERS=fail, left a process running; warns
// of such a process otherwise.
support::Output run_cli(support::Command& command);

// Writes a line to the test's output for each of `markers`, which the test
// looks for on standard error, that is on standard output `out` instead: a
// CLI writing to the wrong stream then reads as that.
void note_markers_on_stdout(const support::Text& out, std::initializer_list<std::string_view> markers);

// A captured stream as a failure message names it, after its label.
struct Evidence {
    std::string_view label;
    support::Bytes& stream;
};

// `message` followed by each stream's label and a reference to it, the
// stream left as it is: "(empty)", or "(N bytes, shown above)" for a stream
// of a run_cli run of this test, whose output shows it already (cut to its
// start and end beyond 8 KiB: --nocapture and --show-output show it whole,
// and with --keep-tmp the reference names a file beside the kept home that
// holds it whole); any other stream's text, cut and shown as the output
// shows a stream. A failure report thus shows each stream once.
std::string with_streams(std::string message, std::initializer_list<Evidence> evidence);

// The checks most tests make, each failing the calling test with the
// message shown, naming the CLI's standard error (see with_streams):
// "expected success; status=STATUS stderr=(...)" unless the CLI exited with 0.
void require_success(support::Output& output);
// "expected non-zero exit; stderr=(...)" when the CLI exited with 0.
void require_failure(support::Output& output);
// "EXPECTED; stderr=(...)" unless standard error holds one of `markers`,
// after a note for each of them found on standard output instead.
void require_on_stderr(support::Output& output, std::initializer_list<std::string_view> markers,
                       std::string_view expected);

// Hands `tests` to the suite, which runs them with the tests of every other
// registered table, all in name order. Define one at namespace scope after
// the table, in the file that defines the tests:
//     constexpr intake::Test tests[] = {{.name = "...", .fn = ...}, ...};
//     const intake::Registration registration(tests);
// A name is letters, digits and "_", "-", ".", ":"; the suite refuses to
// start when two tests share one. `tests` must outlive the program, as a
// table at namespace scope does.
class Registration {
public:
    explicit Registration(std::span<const Test> tests);
};

}  // namespace intake
