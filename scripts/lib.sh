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

# Starts Wine afresh in $WINEPREFIX for a run of tests: its server with its
# output sent away, the prefix booted, and one program of the Windows build
# (fake_vor, asleep) kept running until stop_wine_session. Wine's services
# and its desktop run while any program does, and are started again by the
# next program once none has for a while, inheriting that program's output;
# kept running, they are never started by a test, whose pipes they would
# then hold. $1 names the caller in messages. Needs use_wine_prefix and a
# built build/windows.
start_wine_session() {
  mkdir -p "$WINEPREFIX"
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  local status=0
  "$wineserver" -p60 >/dev/null 2>&1 || status=$?
  if ((status != 0)); then
    echo "$1: wineserver -p60 for $WINEPREFIX failed with status $status" >&2
    return 1
  fi
  # Its status is only reported: the tests show whether the prefix works.
  "$wine" wineboot >/dev/null 2>&1 </dev/null || status=$?
  if ((status != 0)); then
    echo "$1: wineboot in $WINEPREFIX ended with status $status; running the tests anyway" >&2
  fi
  FAKE_VOR_SLEEP_MS=86400000 "$wine" build/windows/bin/fake_vor.exe new-alarm wine-session +1h \
    >/dev/null 2>&1 </dev/null &
  wine_session_holder=$!
}

# Ends what start_wine_session started, and every program still in the prefix.
stop_wine_session() {
  if [ -n "${wine_session_holder:-}" ]; then
    kill "$wine_session_holder" 2>/dev/null || true
    wait "$wine_session_holder" 2>/dev/null || true
    wine_session_holder=""
  fi
  "$wineserver" -k >/dev/null 2>&1 || true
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
