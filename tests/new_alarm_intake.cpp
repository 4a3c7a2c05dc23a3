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
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

using intake::run_cli;
using intake::sandboxed_cli_command;
using intake::SandboxHome;
using intake::with_streams;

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
