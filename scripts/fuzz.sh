#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (preset fuzz, which sets
# NEW_ALARM_INTAKE_FUZZ), replays the committed seeds through CTest, then
# fuzzes each for SECONDS (default 60) on a scratch copy of its seeds, so the
# committed corpus never grows. Prints the executions per target; exits
# non-zero when a target fails, leaving the input that failed in
# build/fuzz/findings/.
source "$(dirname "$0")/lib.sh"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 64
fi

# clang and its runtime libraries, libFuzzer among them.
bash scripts/setup.sh clang libclang-rt-dev

use_all_cores
cmake --preset fuzz
cmake --build --preset fuzz

status=0
# A failing seed fails the run, but every target is still fuzzed.
ctest --preset fuzz || status=1

findings="build/fuzz/findings"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"

summary=()
for seeds in fuzz/corpus/*/; do
  target="$(basename "$seeds")"
  corpus="$scratch/$target"
  cp -r "$seeds" "$corpus"
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/$target-")
  [ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
  echo "== $target for ${seconds}s"
  log="$scratch/$target.log"
  if "build/fuzz/bin/fuzz_$target" "${options[@]}" "$corpus" >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED"
    status=1
    tail -n 40 "$log" >&2
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  summary+=("$target: ${runs:-0} executions, $result")
done
printf '%s\n' "${summary[@]}"
exit "$status"
