// The suite's own tests of the reminder intake `vor new-alarm`: each runs the
// built CLI in a throw-away home and judges its exit code and stderr markers.
// Written as a CLI team writes tests of its own (new_alarm_intake/intake.hpp);
// how the CLI is found, started and shown is in cli_under_test.cpp.

#include "new_alarm_intake/intake.hpp"

#include "support/command.hpp"
#include "support/files.hpp"
#include "support/utf8.hpp"
#include "testkit/test.hpp"

#include <filesystem>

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
        // when valid.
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
    intake::require_success(output);
    intake::require_on_stderr(output, {"NEW-ALARM-SCHEDULED"}, "expected scheduled status");
}

void positional_mangled_body_rejected() {
    const SandboxHome home;
    support::Command command = sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h").arg("--");
    // What the MSYS shell of Git for Windows makes of the body "/jub-plan-phase 19".
    command.arg("C:/Program Files/Git/jub-plan-phase 19");
    support::Output output = run_cli(command);
    if (output.status.success()) {
        testkit::fail(
            with_streams("expected non-zero exit: the body is the path the MSYS shell makes of the words "
                         "\"/jub-plan-phase 19\", and a CLI that schedules it stores that path "
                         "instead of what the user wrote",
                         {{"; stderr=", output.err}}));
    }
    intake::require_on_stderr(output, {"MSYS-mangled", "NEW-ALARM-INVALID"}, "expected rejection diagnostic");
}

// The runner merges every registered table in name order.
constexpr intake::Test tests[] = {
    {.name = "message_file_body_accepted", .fn = message_file_body_accepted},
    {.name = "positional_mangled_body_rejected", .fn = positional_mangled_body_rejected},
    {.name = "stdin_body_accepted", .fn = stdin_body_accepted},
};
const intake::Registration registration(tests);

}  // namespace
