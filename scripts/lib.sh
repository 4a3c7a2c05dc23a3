# The preamble every script sources: strict mode and the checkout as the
# working folder, wherever the script was started from.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Builds and test runs as wide as the machine, unless the caller chose.
use_all_cores() {
  export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
}

# The project's own Wine prefix in build/wine-prefix, quiet, and the wine
# and wineserver to run in it: $wine and $wineserver.
use_wine_prefix() {
  export WINEPREFIX="$PWD/build/wine-prefix"
  export WINEDEBUG=-all
  wine=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  [ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
  [ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
}

# The tests CTest has in build folder $1, one a line: the name and then the
# command it runs, separated by tabs. CTest asks a built suite for its tests,
# so a suite shows none of them before it is built.
ctest_tests() {
  ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    print("\t".join([test["name"], *test.get("command", [])]))
'
}
