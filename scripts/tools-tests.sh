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

# The example consumer, which embeds the suite as the README says, checked
# with ctest -T memcheck as the README runs it: every test but the one that
# fails on purpose passes under valgrind, and valgrind finds no defect.
dir="$work/memcheck"
cmake -S examples/consumer -B "$dir" -DNEW_ALARM_INTAKE_DIR="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir"
log="$dir/memcheck.log"
(cd "$dir" && ctest -T memcheck >"$log" 2>&1) || true
grep -q "80% tests passed, 1 tests failed out of 5" "$log" && grep -q "new_alarm_intake.fails_on_purpose (Failed)" "$log" ||
  { cat "$log" >&2; fail "memcheck: not every test but fails_on_purpose passed"; }
grep -E 'Defects: [1-9]| - [0-9]+$' "$log" &&
  { cat "$log" >&2; fail "memcheck: valgrind found defects"; }
summary="$(grep -h -A4 'LEAK SUMMARY' "$dir"/Testing/Temporary/MemoryChecker.*.log | grep -E 'lost|reachable' | sed 's/^==[0-9]*== *//' | sort | uniq -c)"
echo "$summary"
grep -qE 'still reachable: [0-9,]+ bytes' <<<"$summary" && ! grep -E 'lost: [1-9]' <<<"$summary" ||
  fail "memcheck: memory was lost"
echo "tools-tests: ctest -T memcheck finds no defect"

# An AArch64 cross build of the suite and the stand-in, its CTest tests run
# through qemu with the toolchain's emulator as the one setting: without
# binfmt_misc the host cannot start the stand-in itself, and the tests start
# it through the emulator too.
dir="$work/aarch64"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DNEW_ALARM_INTAKE_SELFTESTS=OFF >/dev/null
cmake --build "$dir" --target new_alarm_intake vor
log="$dir/ctest.log"
env -u VOR_TARGET_RUNNER ctest --test-dir "$dir" --output-on-failure >"$log" 2>&1 ||
  { cat "$log" >&2; fail "the AArch64 suite failed under qemu"; }
grep -q "100% tests passed, 0 tests failed out of 3" "$log" || { cat "$log" >&2; fail "qemu: not all 3 tests passed"; }
echo "tools-tests: the AArch64 build passes under qemu with only its emulator set"

# Started by hand under qemu without a runner, the suite cannot start the
# stand-in, and says why and what to set: from the shepherd's report of
# the failed execve, and, in the portable build, whose posix_spawn cannot
# report it there, from the silent 127 qemu's child ends with.
portable="$work/aarch64-portable"
cmake -S . -B "$portable" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DNEW_ALARM_INTAKE_SELFTESTS=OFF -DNEW_ALARM_INTAKE_PORTABLE_POSIX=ON >/dev/null
cmake --build "$portable" --target new_alarm_intake vor
for build in "$dir" "$portable"; do
  log="$build/by-hand.log"
  if env -u VOR_TARGET_RUNNER qemu-aarch64 -L /usr/aarch64-linux-gnu "$build/bin/new_alarm_intake" --exact stdin_body_accepted \
    >"$log" 2>&1; then
    fail "$build: the suite under qemu started vor without a runner"
  fi
  grep -q "^spawn vor: start $build/bin/vor (an ELF program for AArch64.*; set VOR_TARGET_RUNNER to the command that runs it" "$log" ||
    { cat "$log" >&2; fail "$build: the failed start does not name its cause and VOR_TARGET_RUNNER"; }
done
echo "tools-tests: a start qemu refuses names the cause and VOR_TARGET_RUNNER"
