# The preamble every script sources: strict mode and the checkout as the
# working folder, wherever the script was started from.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Builds and test runs as wide as the machine, unless the caller chose.
use_all_cores() {
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
}
