// Win32 half of broken_pipe.hpp: nothing to do, a write to a closed pipe already fails with an error.
#include "testkit/broken_pipe.hpp"

namespace testkit {

BrokenPipeAsError::BrokenPipeAsError() noexcept = default;

BrokenPipeAsError::~BrokenPipeAsError() = default;

}  // namespace testkit
