// Starts the keeper before GoogleTest's main, and so before any test starts
// a thread, as the suite's main does first thing.

#include "support/keeper.hpp"

namespace {

[[maybe_unused]] const bool keeper_started = (support::keeper::start(), true);

}  // namespace
