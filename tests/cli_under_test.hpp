// How the intake suite finds, starts and shows the CLI under test: VOR_EXE,
// VOR_TARGET_RUNNER and VOR_TIMEOUT, the checks made before any test, and a
// run of the CLI with what a failure needs shown in the test's output.
#pragma once

#include "new_alarm_intake/intake.hpp"

#include "support/bytes.hpp"
#include "support/command.hpp"
#include "support/utf8.hpp"
#include "testkit/testkit.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

// Keeps what the build says of the CLI, for the rest of the run:
// `build_path`, its path as the build spelled it, which the homes' settings
// name, and `run_path`, the file the tests run unless VOR_EXE names another,
// empty when the build names none. Both must outlive the run, as string
// literals do. Call from main before any test runs; not thread-safe.
void remember_build(std::string_view build_path, std::string_view run_path);

// The path of the CLI the suite was built for, as the build spelled it.
std::string_view build_time_cli_path();

// The suite's own settings, as --help lists them after the runner's.
extern const std::string_view settings_help;

// Keeps main's argv[0], for systems that tell a program nothing else of its
// path. Call before any test runs; not thread-safe.
void remember_started_as(std::string_view argv0);

// The command that starts the CLI: VOR_EXE when set, else the vor the build
// left for the tests, else vor beside this executable; through the
// VOR_TARGET_RUNNER command when one is set. Fails the calling test when no
// CLI or runner can be found; throws std::system_error when the path found
// is not a regular file.
support::Command cli_command();

// What can be known wrong before any test starts, as one line: a bad
// VOR_TIMEOUT; a VOR_EXE that names no regular file, or, with no target
// runner, one this user may not run; no VOR_EXE and no vor where the build
// put it nor beside this executable. No value when the run can go on. For
// testkit::SuiteHooks::preflight.
std::optional<std::string> preflight();

// The lines that open the report: the vor the run uses and where it came
// from, and the target runner when VOR_TARGET_RUNNER names one. For
// testkit::SuiteHooks::header.
std::string report_header();

// The environment variables that steer the suite, carried into the command
// a failed test's report offers for running it again.
inline constexpr std::string_view suite_settings[] = {"VOR_EXE",          "VOR_TARGET_RUNNER", "VOR_TIMEOUT",
                                                      "VOR_OUTPUT_GRACE", "VOR_LEFTOVERS",     "VOR_HOME_LEFTOVERS"};

// The suite's flags, each a shorthand for one of its settings.
inline constexpr testkit::FlagSetting suite_flags[] = {{"--fail-on-leftovers", "VOR_LEFTOVERS", "fail"}};

}  // namespace intake
