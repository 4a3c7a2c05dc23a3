// The run of the suite, for its main: every table of tests registered
// through intake::Registration, merged in name order, against the CLI the
// build names. Includes little, as main.cpp compiles once per suite.
#pragma once

#include <string_view>

namespace intake {

// Runs the suite as main's `argc` and `argv` ask (see testkit::test_main)
// against the CLI whose path the build spelled `build_path`, running
// `run_path` unless VOR_EXE names another (empty: the build left none), and
// returns the exit status: 0 when every selected test passed, else 101, as
// also when two tests share a name or one has a name that is not letters,
// digits and "_", "-", ".", ":". Both paths must outlive the run, as string
// literals do. Call once static initialisation is over, as main runs.
int run_suite(int argc, char** argv, std::string_view build_path, std::string_view run_path);

}  // namespace intake
