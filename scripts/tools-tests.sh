#!/usr/bin/env bash
# Runs the suite where its users run it beside the native build: under
# valgrind, under CTest's memory check in a project that embeds it, built the
# ways a user may build it that the presets do not, and as AArch64 and
# RISC-V cross builds under qemu's user mode. Expects build/default built.
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh valgrind qemu-user g++-aarch64-linux-gnu libc6-dev-arm64-cross \
  g++-riscv64-linux-gnu libc6-dev-riscv64-cross clang gdb binutils
use_all_cores
root="$PWD"
work="$root/build/tools"
mkdir -p "$work"

fail() {
  echo "tools-tests: $*" >&2
  exit 1
}

# What the suite at $2 (run by the emulator in the further words, if any)
# says of the run's tree, against a stand-in of the host's own, which an
# emulated suite runs natively: it schedules and leaves a daemon out of its
# session, and a helper in its group that holds its output. Where the
# system refuses the suite the child subreaper (qemu's user mode does), the
# report says up front and in the test's account that only vor's process
# group is reached, the helper is ended, and VOR_LEFTOVERS=fail fails the
# test; where the tree is held, both are ended and named. Either way no home
# is left.
# Whether process $1 runs: a zombie, which an init that does not reap may
# keep, has ended.
running() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

account() {
  local name="$1" suite="$2"
  shift 2
  local dir="$work/account-$name"
  rm -rf "$dir"
  mkdir -p "$dir/tmp"
  # The daemon tells its id through a FIFO once it has left the session, so
  # that vor exits only then; the suite hands vor ACCOUNT_DIR.
  cat >"$dir/leaving-vor" <<'SH'
#!/bin/sh
up="$ACCOUNT_DIR/up.$$"
mkfifo "$up"
setsid sh -c 'echo $$ >"$0"; exec sleep 600' "$up" </dev/null >/dev/null 2>&1 &
read -r pid <"$up"
rm -f "$up"
echo "$pid" >>"$ACCOUNT_DIR/left"
sleep 600 &
echo "$!" >>"$ACCOUNT_DIR/held"
echo NEW-ALARM-SCHEDULED >&2
SH
  chmod +x "$dir/leaving-vor"
  : >"$dir/left"
  : >"$dir/held"
  local note="note: only vor's process group can be ended here"
  local status=0 verdict
  ACCOUNT_DIR="$dir" TMPDIR="$dir/tmp" VOR_EXE="$dir/leaving-vor" VOR_OUTPUT_GRACE=0.2 \
    "$@" "$suite" --exact stdin_body_accepted --show-output >"$dir/report" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$dir/report" >&2; fail "$name: the suite failed ($status)"; }
  if grep -q "^$note" "$dir/report"; then
    # Up front, before the test runs, and again in the test's account.
    awk -v note="$note" 'index($0, note) == 1 && !noted { noted = NR } /^running 1 test/ { running = NR }
      END { exit !(noted && noted < running) }' "$dir/report" ||
      { cat "$dir/report" >&2; fail "$name: the note does not come before the test runs"; }
    sed -n '/^---- stdin_body_accepted stdout ----/,$p' "$dir/report" | grep -q "^$note" ||
      { cat "$dir/report" >&2; fail "$name: the test's account does not say what is reached"; }
    status=0
    ACCOUNT_DIR="$dir" TMPDIR="$dir/tmp" VOR_EXE="$dir/leaving-vor" VOR_OUTPUT_GRACE=0.2 VOR_LEFTOVERS=fail \
      "$@" "$suite" --exact stdin_body_accepted >"$dir/report-fail" 2>&1 || status=$?
    { [ "$status" -eq 101 ] && grep -q "what vor left running cannot be ruled out" "$dir/report-fail"; } ||
      { cat "$dir/report-fail" >&2; fail "$name: VOR_LEFTOVERS=fail did not fail a run it cannot rule out"; }
    grep -q "^warning: stdin_body_accepted: vor left 1 process running after it exited, holding its output open, and the suite ended it: .*(process group " \
      "$dir/report" || { cat "$dir/report" >&2; fail "$name: vor's process group was not named as ended"; }
    verdict="only vor's process group is reached and ended, the report says so, and VOR_LEFTOVERS=fail fails"
  else
    grep -q "^warning: stdin_body_accepted: vor left 2 processes running after it exited, holding its output open, and the suite ended it: .*(sleep).*(sleep)" \
      "$dir/report" || { cat "$dir/report" >&2; fail "$name: the daemon and the helper vor left were not named as ended"; }
    while read -r pid; do
      if running "$pid"; then
        cat "$dir/report" >&2
        fail "$name: the daemon vor left ($pid) runs on"
      fi
    done <"$dir/left"
    verdict="the whole tree is held: the daemon and the helper vor left were ended"
  fi
  while read -r pid; do
    if running "$pid"; then
      cat "$dir/report" >&2
      fail "$name: the helper in vor's process group ($pid) runs on"
    fi
  done <"$dir/held"
  # Where only the group is reached, the daemons outlived their runs, as the note says.
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/left"
  [ -z "$(ls -A "$dir/tmp")" ] || fail "$name: a home was left in $dir/tmp"
  echo "tools-tests: $name: $verdict"
}

# What vor leaves and the run's tree, judged from outside, in builds a user
# may make that the presets do not: clang at -O0 with automatic variables
# initialised (a Debug build, some distributions' hardening), GCC's -pg (a
# call to mcount in every function) and GCC's -fsplit-stack (gold fixes up
# the calls into the C++ runtime, which is built without it).
variant() {
  local name="$1" compiler="$2" flags="$3" link="$4"
  local dir="$work/$name"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$compiler" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$link" >/dev/null
  cmake --build "$dir" --target end_to_end_intake_leftovers_test end_to_end_intake_tree_test
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" --output-on-failure -R '^end_to_end_intake_(leftovers|tree)_test$' >"$log" 2>&1 ||
    { cat "$log" >&2; fail "the leftover and tree tables failed in the $name build"; }
  grep -q "100% tests passed, 0 tests failed out of 2" "$log" || { cat "$log" >&2; fail "$name: not both tables ran"; }
  echo "tools-tests: the leftover and tree tables pass in the $name build"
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

variant clang-O0 clang++ "-O0 -ftrivial-auto-var-init=pattern" ""
variant gcc-pg g++ "-O1 -pg" "-pg"
variant gcc-split-stack g++ "-O1 -fsplit-stack" "-fsplit-stack -fuse-ld=gold"
account native build/default/bin/new_alarm_intake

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
account aarch64 "$dir/bin/new_alarm_intake" "$(command -v qemu-aarch64)" -L /usr/aarch64-linux-gnu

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

# The same for 64-bit RISC-V, whose GCC leaves some atomics to libatomic.
dir="$work/riscv64"
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/riscv64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DNEW_ALARM_INTAKE_SELFTESTS=OFF >/dev/null
cmake --build "$dir" --target new_alarm_intake vor
log="$dir/ctest.log"
VOR_TARGET_RUNNER="$(command -v qemu-riscv64) -L /usr/riscv64-linux-gnu" ctest --test-dir "$dir" --output-on-failure \
  >"$log" 2>&1 || { cat "$log" >&2; fail "the RISC-V suite failed under qemu"; }
grep -q "100% tests passed, 0 tests failed out of 3" "$log" || { cat "$log" >&2; fail "qemu: not all 3 RISC-V tests passed"; }
echo "tools-tests: the RISC-V build passes under qemu"
account riscv64 "$dir/bin/new_alarm_intake" "$(command -v qemu-riscv64)" -L /usr/riscv64-linux-gnu
