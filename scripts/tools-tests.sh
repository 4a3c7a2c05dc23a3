#!/usr/bin/env bash
# Runs the suite where its users run it beside the native build: under
# valgrind, under CTest's memory check in a project that embeds it, and as an
# AArch64 cross build under qemu's user mode. Expects build/default built.
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh valgrind qemu-user g++-aarch64-linux-gnu libc6-dev-arm64-cross
use_all_cores
root="$PWD"
work="$root/build/tools"
mkdir -p "$work"

fail() {
  echo "tools-tests: $*" >&2
  exit 1
}

# The whole suite under valgrind: every test passes, and valgrind finds no error.
log="$work/valgrind.log"
valgrind --error-exitcode=1 -q build/default/bin/new_alarm_intake >"$log" 2>&1 ||
  { cat "$log" >&2; fail "the suite under valgrind failed"; }
grep -q "3 passed; 0 failed" "$log" || { cat "$log" >&2; fail "the suite under valgrind did not pass its 3 tests"; }
echo "tools-tests: the suite passes under valgrind"

# Under valgrind the keeper and its shepherds run under valgrind too: a
# program that cannot start must still be an error with its cause, and the
# child must get default dispositions.
log="$work/valgrind-start.log"
valgrind --error-exitcode=1 -q build/default/bin/command_posix_test \
  --gtest_filter='*RefusesToRun*:*DefaultSignalHandling*:*IgnoredSigchld*' >"$log" 2>&1 ||
  { cat "$log" >&2; fail "the start tests under valgrind failed"; }
echo "tools-tests: failed starts are errors under valgrind"

# A project that embeds the suite, checked with ctest -T memcheck; an error
# valgrind finds fails its test.
dir="$work/memcheck"
cmake -S examples/consumer -B "$dir" -DNEW_ALARM_INTAKE_DIR="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir"
log="$dir/memcheck.log"
(cd "$dir" && ctest -T memcheck --overwrite MemoryCheckCommand=/usr/bin/valgrind \
  --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 -q" -R 'new_alarm_intake\.' >"$log" 2>&1) ||
  { cat "$log" >&2; fail "ctest -T memcheck of the embedding project failed"; }
grep -q "100% tests passed, 0 tests failed out of 3" "$log" || { cat "$log" >&2; fail "memcheck: not all 3 tests passed"; }
echo "tools-tests: ctest -T memcheck passes"

# An AArch64 cross build of the suite and the stand-in, its CTest tests run
# through qemu; without binfmt_misc the host cannot start the stand-in
# itself, so it runs through qemu as well.
dir="$work/aarch64"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DNEW_ALARM_INTAKE_SELFTESTS=OFF >/dev/null
cmake --build "$dir" --target new_alarm_intake vor
log="$dir/ctest.log"
VOR_TARGET_RUNNER="$(command -v qemu-aarch64) -L /usr/aarch64-linux-gnu" ctest --test-dir "$dir" --output-on-failure \
  >"$log" 2>&1 || { cat "$log" >&2; fail "the AArch64 suite failed under qemu"; }
grep -q "100% tests passed, 0 tests failed out of 3" "$log" || { cat "$log" >&2; fail "qemu: not all 3 tests passed"; }
echo "tools-tests: the AArch64 build passes under qemu"
