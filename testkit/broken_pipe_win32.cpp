// Win32 half of broken_pipe.hpp: nothing to do, a write to a closed pipe already fails with an error.
#include "testkit/broken_pipe.hpp"

namespace testkit::broken_pipe {

bool fail_writes() noexcept {
    return false;
}

void restore() noexcept {}

}  // namespace testkit::broken_pipe
