#!/usr/bin/env bash
# Builds the benchmark programs in the default preset, the two Rust libtest
# peers with rustc, and prints the figures, then what building the suite
# costs against building GoogleTest (not with --peers-only). Installs
# hyperfine when missing.
source "$(dirname "$0")/../scripts/lib.sh"

bash scripts/setup.sh hyperfine
cmake --preset default >/dev/null
cmake --build --preset default --target new_alarm_intake bench_floor fast_vor keeping_floor scale_suite
rustc --edition 2021 -C opt-level=3 --test bench/peer_suite.rs -o build/default/bin/peer_suite
rustc --edition 2021 -C opt-level=3 --test bench/guarded_peer_suite.rs -o build/default/bin/guarded_peer_suite
python3 bench/bench.py build/default/bin "$@"
if [[ " $* " != *" --peers-only "* ]]; then
  python3 bench/build_cost.py
fi
