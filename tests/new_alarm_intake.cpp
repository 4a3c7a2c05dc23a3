// Integration tests of the reminder intake `vor new-alarm`: each test runs the
// built CLI in a throw-away home and judges its exit code and stderr markers.
// How the CLI is found, started and shown is in cli_under_test.cpp.

#include "tests/cli_under_test.hpp"

#include "support/command.hpp"
#include "support/directories.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/utf8.hpp"
#include "testkit/testkit.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

using intake::run_cli;
using intake::with_streams;

constexpr std::string_view live_agent_ids = R"({"ids":[],"last_used":""})";

// The CLI path as the settings file holds it: forward slashes only. A quote
// or control character, which no sane build path has, is escaped so the
// file stays valid JSON; every other path is kept byte for byte.
std::string settings_path_value(std::string_view build_path) {
    std::string value;
    for (const char c : build_path) {
        if (c == '\\') {
            value += '/';
        } else if (c == '"') {
            value += "\\\"";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            value += escaped;
        } else {
            value += c;
        }
    }
    return value;
}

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
        // What another process still holds once the removal has waited for
        // it (a scanner, an indexer) is no fault of vor's.
        if (!failing && intake::home_leftovers_fail()) testkit::fail(message + " (VOR_HOME_LEFTOVERS=fail)");
        try {
            testkit::warn(message + " (set VOR_HOME_LEFTOVERS=fail to fail the test instead)");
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
support::Command sandboxed_cli_command(const fs::path& home) {
    const fs::path claude = home / ".claude";
    support::directories::create_directory(claude);
    const std::string p = settings_path_value(intake::build_time_cli_path);
    const std::string settings = R"({"env":{"VOR":")" + p + R"(","LIVE":")" + p + R"( live"},"hooks":{}})";
    support::write_file(claude / "settings.json", settings);
    support::write_file(claude / "LIVE_AGENT_IDS.json", live_agent_ids);
    const fs::path rix = home / "rix";
    support::directories::create_directory(rix);

    support::Command command = intake::cli_command();
    const std::string home_text = support::path_to_utf8(home);
    command.env("HOME", home_text);
    command.env("USERPROFILE", home_text);
    command.env("RIX_HOME", support::path_to_utf8(rix));
    return command;
}

void stdin_body_accepted() {
    const SandboxHome home;
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h");
    command.stdin_bytes("stdin reminder body");
    support::Output output = run_cli(command);

    bool scheduled = false;
    {
        // Both streams are decoded before the checks, as views of the bytes
        // when valid; a failure then moves the bytes into its message.
        const support::Text out = support::decode_lossy(output.out);
        const support::Text err = support::decode_lossy(output.err);
        scheduled = err.contains("NEW-ALARM-SCHEDULED");
        if (!scheduled) intake::note_markers_on_stdout(out, {"NEW-ALARM-SCHEDULED"});
    }
    if (!output.status.success()) {
        testkit::fail(with_streams("expected success; status=" + support::describe(output.status),
                                   {{" stdout=", output.out}, {" stderr=", output.err}}));
    }
    if (!scheduled) {
        testkit::fail(with_streams("expected scheduled status", {{"; stderr=", output.err}}));
    }
}

void message_file_body_accepted() {
    const SandboxHome home;
    const fs::path message_file = home.path() / "msg.txt";
    support::write_file(message_file, "reminder from file\n");
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h");
    command.arg("--message-file").arg(support::path_to_utf8(message_file));
    support::Output output = run_cli(command);

    if (!output.status.success()) {
        testkit::fail(
            with_streams("expected success; status=" + support::describe(output.status), {{" stderr=", output.err}}));
    }
    if (!support::decode_lossy(output.err).contains("NEW-ALARM-SCHEDULED")) {
        intake::note_markers_on_stdout(support::decode_lossy(output.out), {"NEW-ALARM-SCHEDULED"});
        testkit::fail(with_streams("expected scheduled status", {{"; stderr=", output.err}}));
    }
}

void positional_mangled_body_rejected() {
    const SandboxHome home;
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h").arg("--");
    // What the MSYS shell of Git for Windows makes of the body "/jub-plan-phase 19".
    command.arg("C:/Program Files/Git/jub-plan-phase 19");
    support::Output output = run_cli(command);

    if (output.status.success()) {
        testkit::fail(with_streams("expected non-zero exit", {{"; stderr=", output.err}}));
    }
    const bool diagnosed = [&] {
        const support::Text err = support::decode_lossy(output.err);
        return err.contains("MSYS-mangled") || err.contains("NEW-ALARM-INVALID");
    }();
    if (!diagnosed) {
        intake::note_markers_on_stdout(support::decode_lossy(output.out), {"MSYS-mangled", "NEW-ALARM-INVALID"});
        testkit::fail(with_streams("expected rejection diagnostic", {{"; stderr=", output.err}}));
    }
}

// In name order, which is not the order above.
constexpr testkit::Test tests[] = {
    {.name = "message_file_body_accepted", .fn = message_file_body_accepted},
    {.name = "positional_mangled_body_rejected", .fn = positional_mangled_body_rejected},
    {.name = "stdin_body_accepted", .fn = stdin_body_accepted},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0) intake::remember_started_as(argv[0]);
    testkit::SuiteHooks hooks;
    hooks.preflight = intake::preflight;
    hooks.header = intake::report_header;
    hooks.rerun_settings = intake::suite_settings;
    hooks.flag_settings = intake::suite_flags;
    hooks.on_interrupt = support::end_all_children;
    hooks.help_settings = intake::settings_help;
    return testkit::test_main(tests, argc, argv, hooks);
}
