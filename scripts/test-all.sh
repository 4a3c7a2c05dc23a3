#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ files, builds
# everything and runs every test: natively (with GCC as developers build, with
# GCC in Release and with clang, warnings as errors in all three), the example
# project that adds the suite to its own build each supported way, the suite
# under valgrind, CTest's memory check and qemu, what README.md shows, the
# Windows build under Wine, the tests that start processes again and again
# at full width and beside busy processes, every test again under the
# sanitizers, and a minute of fuzzing per target.
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh clang clang-format
bash scripts/format-check.sh
use_all_cores
for preset in default gcc-release clang portable-posix; do
  echo "== $preset"
  cmake --workflow --preset "$preset"
done
bash scripts/consumer-tests.sh
bash scripts/tools-tests.sh
bash scripts/readme-commands.sh
bash scripts/windows-tests.sh
bash scripts/flake-hunt.sh
bash scripts/sanitizers.sh
bash scripts/fuzz.sh 60
