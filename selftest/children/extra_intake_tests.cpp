// Tests of a file of their own, for the suite built as
// new_alarm_intake_extended: two tables, given out of order, that the suite
// merges with its three in name order.
#include "new_alarm_intake/intake.hpp"

namespace {

void passes() {}

constexpr intake::Test tests[] = {
    {.name = "zz_after_the_three", .fn = passes},
    {.name = "new_alarm_between_two", .fn = passes},
};
const intake::Registration registration(tests);

constexpr intake::Test more_tests[] = {
    {.name = "a_before_the_three", .fn = passes, .ignored = true, .ignore_reason = "kept for --include-ignored"},
};
const intake::Registration more_registration(more_tests);

}  // namespace
