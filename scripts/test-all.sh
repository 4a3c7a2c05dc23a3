#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: natively,
# the Windows build under Wine, every test again under the sanitizers, and a
# minute of fuzzing per target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset default
bash scripts/windows-tests.sh
bash scripts/sanitizers.sh
bash scripts/fuzz.sh 60
