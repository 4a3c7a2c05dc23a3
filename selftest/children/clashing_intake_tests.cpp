// A test named as one of the suite's three, for the suite built as
// new_alarm_intake_clashing, which must refuse to start.
#include "new_alarm_intake/intake.hpp"

namespace {

void passes() {}

constexpr intake::Test tests[] = {{.name = "stdin_body_accepted", .fn = passes}};
const intake::Registration registration(tests);

}  // namespace
