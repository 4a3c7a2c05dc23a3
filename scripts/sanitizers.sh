#!/usr/bin/env bash
# Builds and runs every test under AddressSanitizer with UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (workflow presets asan and tsan). Every program,
# the children the tests start included, writes its sanitizer reports to
# build/<preset>/sanitizer.<pid>; any such report fails the run, even one from
# a child whose exit code no test looked at.
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh
use_all_cores

status=0
for preset in asan tsan; do
  echo "== $preset"
  mkdir -p "build/$preset"
  rm -f "build/$preset"/sanitizer.*
  if ! cmake --workflow --preset "$preset"; then
    status=1
  fi
  shopt -s nullglob
  reports=("build/$preset"/sanitizer.*)
  shopt -u nullglob
  if ((${#reports[@]})); then
    echo "$preset: ${#reports[@]} sanitizer report(s):" >&2
    for report in "${reports[@]}"; do
      echo "--- $report" >&2
      cat "$report" >&2
    done
    status=1
  fi
done
exit "$status"
