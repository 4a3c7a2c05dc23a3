// The example's own intake tests, beside the suite's three: built into the
// suite by new_alarm_intake_add_suite(... TESTS intake_tests.cpp).
#include <new_alarm_intake/intake.hpp>

namespace {

void new_alarm_rejects_bad_time() {
    const intake::SandboxHome home;
    support::Command command = intake::sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("yesterday");
    command.stdin_bytes("a body, so that only the time is wrong");
    support::Output output = intake::run_cli(command);
    intake::require_failure(output);
    intake::require_on_stderr(output, {"NEW-ALARM-INVALID"}, "expected NEW-ALARM-INVALID");
}

// Fails on purpose, to show how a failure of a test of one's own is
// reported: the example's check expects exactly this test of the file to fail.
void fails_on_purpose() {
    const intake::SandboxHome home;
    support::Command command = intake::sandboxed_cli_command(home.path());
    command.arg("new-alarm").arg("test-id").arg("+1h");
    command.stdin_bytes("a reminder that is scheduled");
    support::Output output = intake::run_cli(command);
    intake::require_on_stderr(output, {"NEW-ALARM-FAILED"}, "expected NEW-ALARM-FAILED, which this vor never prints");
}

constexpr intake::Test tests[] = {
    {.name = "fails_on_purpose", .fn = fails_on_purpose},
    {.name = "new_alarm_rejects_bad_time", .fn = new_alarm_rejects_bad_time},
};
const intake::Registration registration(tests);

}  // namespace
