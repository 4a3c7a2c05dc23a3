// 64 tests that each start the CLI named by VOR_EXE once, to show how the
// runner and the spawn lock scale with --test-threads.

#include "support/command.hpp"
#include "support/this_process.hpp"
#include "testkit/testkit.hpp"

#include <array>
#include <string>
#include <utility>

namespace {

// Body shared by all 64 table entries; it keeps no state between calls, so runs on different
// threads share nothing here.
void spawn_once() {
    const auto vor = support::get_env("VOR_EXE");
    // The dereference of vor below relies on this call not returning.
    if (!vor) testkit::fail("VOR_EXE is not set");
    // No body stands among the arguments, so it goes in on standard input, as in the third case of
    // bench/floor.cpp.
    const support::Output output =
        support::Command(*vor).arg("new-alarm").arg("test-id").arg("+1h").stdin_bytes("body").run();
    if (!output.status.success()) testkit::fail("vor failed: " + support::describe(output.status));
}

template <std::size_t... I>
constexpr std::array<testkit::Test, sizeof...(I)> make_table(std::index_sequence<I...>) {
    constexpr std::array<std::string_view, 64> names = {
        "spawn_00", "spawn_01", "spawn_02", "spawn_03", "spawn_04", "spawn_05", "spawn_06", "spawn_07",
        "spawn_08", "spawn_09", "spawn_10", "spawn_11", "spawn_12", "spawn_13", "spawn_14", "spawn_15",
        "spawn_16", "spawn_17", "spawn_18", "spawn_19", "spawn_20", "spawn_21", "spawn_22", "spawn_23",
        "spawn_24", "spawn_25", "spawn_26", "spawn_27", "spawn_28", "spawn_29", "spawn_30", "spawn_31",
        "spawn_32", "spawn_33", "spawn_34", "spawn_35", "spawn_36", "spawn_37", "spawn_38", "spawn_39",
        "spawn_40", "spawn_41", "spawn_42", "spawn_43", "spawn_44", "spawn_45", "spawn_46", "spawn_47",
        "spawn_48", "spawn_49", "spawn_50", "spawn_51", "spawn_52", "spawn_53", "spawn_54", "spawn_55",
        "spawn_56", "spawn_57", "spawn_58", "spawn_59", "spawn_60", "spawn_61", "spawn_62", "spawn_63",
    };
    return {testkit::Test{names[I], spawn_once}...};
}

// The count must match the names: a smaller one drops the last tests, and a larger one indexes
// past the array, which constant evaluation rejects.
constexpr auto tests = make_table(std::make_index_sequence<64>());

}  // namespace

int main(int argc, char** argv) {
    return testkit::test_main(tests, argc, argv);
}
