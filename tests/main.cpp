// The suite's entry, compiled into each suite with the paths its build gave
// of the CLI: every registered table of tests, merged in name order, run
// against that CLI.

#include "tests/cli_under_test.hpp"
#include "tests/registry.hpp"

#include "support/command.hpp"
#include "testkit/testkit.hpp"

#include <iostream>
#include <stdexcept>
#include <vector>

#ifndef VOR_BUILD_PATH
#error "the build must define VOR_BUILD_PATH, the path of the vor it built"
#endif
#ifndef VOR_RUN_PATH
#define VOR_RUN_PATH ""
#endif

int main(int argc, char** argv) {
    if (argc > 0) intake::remember_started_as(argv[0]);
    intake::remember_build(VOR_BUILD_PATH, VOR_RUN_PATH);
    std::vector<testkit::Test> tests;
    try {
        tests = intake::registered_tests();
    } catch (const std::invalid_argument& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 101;
    }
    testkit::SuiteHooks hooks;
    hooks.preflight = intake::preflight;
    hooks.header = intake::report_header;
    hooks.rerun_settings = intake::suite_settings;
    hooks.flag_settings = intake::suite_flags;
    hooks.on_interrupt = support::end_all_children;
    hooks.help_settings = intake::settings_help;
    return testkit::test_main(tests, argc, argv, hooks);
}
