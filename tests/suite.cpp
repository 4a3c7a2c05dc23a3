// suite.hpp: the tables Registration hands over, merged in name order, and
// the run of the suite with the hooks the CLI needs.

#include "tests/suite.hpp"

#include "new_alarm_intake/intake.hpp"
#include "tests/cli_under_test.hpp"

#include "support/command.hpp"
#include "testkit/terminal.hpp"
#include "testkit/testkit.hpp"

#include <algorithm>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace intake {
namespace {

// Every table a Registration handed over, in no order. Made on first use,
// so that a registration in any file's static initialisation finds it.
std::vector<std::span<const testkit::Test>>& tables() {
    static std::vector<std::span<const testkit::Test>> registered;
    return registered;
}

// Whether CTest, a shell and the report take `name` whole, as one word.
bool is_plain_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    });
}

// The tests of every registered table, in name order; throws
// std::invalid_argument naming a name two tests share or one that is not
// plain.
std::vector<testkit::Test> registered_tests() {
    std::vector<testkit::Test> tests;
    for (const std::span<const testkit::Test> table : tables()) tests.insert(tests.end(), table.begin(), table.end());
    std::sort(tests.begin(), tests.end(),
              [](const testkit::Test& a, const testkit::Test& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (!is_plain_name(tests[i].name)) {
            throw std::invalid_argument("the test name \"" + std::string(tests[i].name) +
                                        "\" is not letters, digits and _ - . : only");
        }
        if (i > 0 && tests[i].name == tests[i - 1].name) {
            throw std::invalid_argument("two tests are named " + std::string(tests[i].name));
        }
    }
    return tests;
}

}  // namespace

Registration::Registration(std::span<const Test> tests) {
    tables().push_back(tests);
}

int run_suite(int argc, char** argv, std::string_view build_path, std::string_view run_path) {
    if (argc > 0) remember_started_as(argv[0]);
    remember_build(build_path, run_path);
    std::vector<testkit::Test> tests;
    try {
        tests = registered_tests();
    } catch (const std::invalid_argument& error) {
        // Byte for byte what test_main writes, on Windows too.
        testkit::use_binary_standard_output();
        std::cerr << "error: " << error.what() << '\n';
        return 101;
    }
    testkit::SuiteHooks hooks;
    hooks.preflight = preflight;
    hooks.header = report_header;
    hooks.rerun_settings = suite_settings;
    hooks.flag_settings = suite_flags;
    hooks.on_interrupt = support::end_all_children;
    hooks.help_settings = settings_help;
    return testkit::test_main(tests, argc, argv, hooks);
}

}  // namespace intake
