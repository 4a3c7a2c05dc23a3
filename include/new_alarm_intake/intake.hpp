#pragma once

// What a test of the intake suite is written with: a throw-away home, the
// command that runs the CLI with its home redirected there, the run, and
// failure messages that show what the CLI printed.

#include "support/command.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "testkit/testkit.hpp"

#include <exception>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace intake {

namespace fs = std::filesystem;

// A test's throw-away home, removed when the test ends. When the test fails
// and keeping temporary files was asked for, the home stays and its path goes
// to the test's output instead. A home that cannot be removed is never left
// silently: it fails a passing test, and is named in a failing one's output.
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
            const fs::path kept = dir_.release();
            try {
                testkit::note_kept("kept sandbox home: " + support::path_to_utf8(kept));
            } catch (...) {
                // Out of memory while unwinding: the home stays, unnamed.
            }
            return;
        }
        std::string message = remove_or_say_why();
        if (message.empty()) return;
        if (!failing) testkit::fail(std::move(message));
        try {
            std::cerr << (message + "\n");
        } catch (...) {
            // Out of memory while unwinding: the failure already on its way is reported.
        }
    }

    const fs::path& path() const { return dir_.path(); }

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

// Fills `home` as the CLI expects a home to look and returns the command that
// runs the CLI with its home redirected there. Throws on any setup error.
support::Command sandboxed_cli_command(const std::filesystem::path& home);

// Runs `command` under the VOR_TIMEOUT limit, writing to the test's output
// what it was asked and what it did, and returns what it left. Fails the
// calling test when the CLI cannot be started or ran out of time.
support::Output run_cli(support::Command& command);

// Writes a line to the test's output for each of `markers`, which the test
// looks for on standard error, that is on standard output `out` instead: a
// CLI writing to the wrong stream then reads as that.
void note_markers_on_stdout(const support::Text& out, std::initializer_list<std::string_view> markers);

// A captured stream as a failure message shows it, after its label.
struct Evidence {
    std::string_view label;
    support::Bytes& stream;
};

// `message` followed by each stream's label and decoded text, moved out of
// the stream: a failing CLI may have printed hundreds of megabytes, and the
// message is then their only copy.
std::string with_streams(std::string message, std::initializer_list<Evidence> evidence);

}  // namespace intake
