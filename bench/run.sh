#!/usr/bin/env bash
# Builds the benchmark programs in the default preset and prints the figures.
# Needs hyperfine and python3; installs hyperfine when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v hyperfine >/dev/null; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y hyperfine
fi
cmake --preset default >/dev/null
cmake --build --preset default --target new_alarm_intake bench_floor fast_vor scale_suite
python3 bench/bench.py build/default/bin "$@"
