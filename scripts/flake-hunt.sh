#!/usr/bin/env bash
# Runs the self-tests that start processes over and over, in a random order,
# as wide as the machine: first on the machine as it is, then beside as many
# busy processes as it has cores; natively in build/default (built here when
# missing) and, when build/windows exists, under Wine, whose server is
# started as windows-tests.sh starts it. Names each test that failed in any
# round, and fails if one did.
#   flake-hunt.sh [REPEATS]   each test REPEATS times per round
#                             (else FLAKE_HUNT_REPEATS, else 2)
# FLAKE_HUNT_TESTS overrides the CTest regular expression of the tests run,
# FLAKE_HUNT_WINE_JOBS how many Wine test programs run at once (default 1,
# as windows-tests.sh runs them), and FLAKE_HUNT_WINE=0 leaves Wine out.
source "$(dirname "$0")/lib.sh"

repeats="${1:-${FLAKE_HUNT_REPEATS:-2}}"
if ! [[ "$repeats" =~ ^[1-9][0-9]*$ ]]; then
  echo "flake-hunt: REPEATS must be a whole number above 0, not \"$repeats\"" >&2
  exit 64
fi
tests="${FLAKE_HUNT_TESTS:-^(new_alarm_intake\.|vor_platform_test|testkit_(runner|junit|console)|command_|worker_thread_test|end_to_end_)}"
width="$(nproc)"
# Wine 8 now and then fails a CreateProcessW with "Internal error" while
# many programs start children at once beside busy processes (1 run in about
# 150 at 15 wide), in the support library's own start; one program at a time
# it has not been seen to.
wine_jobs="${FLAKE_HUNT_WINE_JOBS:-1}"
logs="build/flake-hunt"
mkdir -p "$logs"

if [ ! -f build/default/CTestTestfile.cmake ]; then
  cmake --preset default
fi
cmake --build --preset default --parallel "$width"

# The busy processes: shell loops, one per core, each on whatever core the
# scheduler gives it. Ended by their own ids.
load=()
stop_load() {
  if ((${#load[@]})); then
    kill "${load[@]}" 2>/dev/null || true
    wait "${load[@]}" 2>/dev/null || true
  fi
  load=()
}
start_load() {
  for ((i = 0; i < width; i++)); do
    (while :; do :; done) &
    load+=("$!")
  done
}

wine_started=0
finish() {
  stop_load
  if ((wine_started)); then stop_wine_session; fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

flaky=()
failed_cases=()
# One round: round NAME TEST-DIR JOBS. A test that fails
# once is not run again in that round (until-fail), and is named with the
# GoogleTest cases that failed in it.
round() {
  local name="$1" dir="$2" jobs="$3"
  local log="$logs/$name.log"
  local started=$SECONDS
  local status=0
  ctest --test-dir "$dir" -R "$tests" --repeat "until-fail:$repeats" --schedule-random -j "$jobs" \
    --output-on-failure --output-log "$log" >/dev/null 2>&1 || status=$?
  local failed
  failed="$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Not Run\|Exception\).*)$/\1/p' "$log" | sort -u)"
  local runs
  runs="$(grep -c ' Test *#[0-9]*: ' "$log" || true)"
  echo "flake-hunt: $name: $runs test runs, $jobs at once, load ${load_now}, $((SECONDS - started)) s: status $status"
  if ((status != 0)) && [ -z "$failed" ]; then
    failed="(ctest ended with status $status; see $log)"
  fi
  local cases
  cases="$(grep -o '^\[  FAILED  \] [A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*' "$log" | sed 's/^\[  FAILED  \] //' | sort -u | paste -sd' ' - || true)"
  local test
  while IFS= read -r test; do
    if [ -n "$test" ]; then flaky+=("$name: $test"); fi
  done <<<"$failed"
  if [ -n "$cases" ]; then failed_cases+=("$name: $cases"); fi
}

load_now="none"
round native-idle build/default "$width"
start_load
load_now="$width busy processes"
round native-loaded build/default "$width"
stop_load

if [ "${FLAKE_HUNT_WINE:-1}" != 0 ] && [ -f build/windows/CTestTestfile.cmake ]; then
  use_wine_prefix
  cmake --build --preset windows --parallel "$width"
  # As windows-tests.sh does, so that Wine's own processes cannot hold a
  # test's pipes open.
  wine_started=1
  start_wine_session flake-hunt
  load_now="none"
  round wine-idle build/windows "$wine_jobs"
  start_load
  load_now="$width busy processes"
  round wine-loaded build/windows "$wine_jobs"
  stop_load
fi

if ((${#flaky[@]})); then
  echo "flake-hunt: ${#flaky[@]} flaky test(s), logs in $logs/:" >&2
  printf '  %s\n' "${flaky[@]}" >&2
  if ((${#failed_cases[@]})); then
    echo "flake-hunt: the GoogleTest cases that failed in them:" >&2
    printf '  %s\n' "${failed_cases[@]}" >&2
  fi
  exit 1
fi
echo "flake-hunt: no test failed ($repeats runs of each per round, $width cores)"
