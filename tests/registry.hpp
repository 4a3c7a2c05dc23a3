// The tests every registered table holds, for the suite's main; the tables
// are registered through intake::Registration.
#pragma once

#include "testkit/test.hpp"

#include <vector>

namespace intake {

// The tests of every registered table, in name order. Throws
// std::invalid_argument naming a name that two tests share, or one that is
// not letters, digits and "_", "-", ".", ":". Call once static
// initialisation is over, as main runs; not thread-safe.
std::vector<testkit::Test> registered_tests();

}  // namespace intake
