#!/usr/bin/env bash
# Builds examples/consumer, a project with a vor of its own, the three ways a
# CLI's developers add the suite, and checks what each gives:
#   1. a prebuilt CLI: this project configured with -DVOR_EXECUTABLE;
#   2. embedded: add_subdirectory + new_alarm_intake_add_suite(VOR_TARGET vor),
#      passing against the example's vor and failing against a faulty one;
#   3. installed: cmake --install, the prefix moved, then find_package.
# With --windows-build and then --windows-test, route 2 once more as a
# mingw-w64 cross build whose tests run under Wine (the caller starts the
# wineserver in between).
source "$(dirname "$0")/lib.sh"

root="$PWD"
work="$root/build/consumer"
example="$root/examples/consumer"
cxx="${CXX:-c++}"

fail() {
  echo "consumer-tests: $*" >&2
  exit 1
}

# Runs ctest in build folder $1 and checks that it ran the suite's three
# tests and that exactly the tests named after it failed.
expect_ctest() {
  local dir="$1"
  shift
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" --output-on-failure >"$log" 2>&1 || true
  grep -q "tests failed out of 3\$" "$log" || { cat "$log" >&2; fail "$dir: ctest did not run the suite's 3 tests"; }
  local test
  for test in message_file_body_accepted positional_mangled_body_rejected stdin_body_accepted; do
    local line
    line="$(grep -E "Test +#[0-9]+: new_alarm_intake\.$test " "$log")" || fail "$dir: no result for $test"
    if [[ " $* " == *" $test "* ]]; then
      [[ "$line" == *Failed* ]] || { cat "$log" >&2; fail "$dir: $test should have failed"; }
    else
      [[ "$line" == *Passed* ]] || { cat "$log" >&2; fail "$dir: $test should have passed"; }
    fi
  done
  echo "consumer-tests: $dir: ctest as expected"
}

# The cross build is made before Wine starts and tested once the caller's
# wineserver runs, so that the server's idle timeout cannot run out between.
dir="$work/windows-embedded"
case "${1:-}" in
--windows-build)
  rm -rf "$dir"
  cmake -S "$example" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DNEW_ALARM_INTAKE_DIR="$root" >/dev/null
  cmake --build "$dir"
  exit 0
  ;;
--windows-test)
  expect_ctest "$dir"
  exit 0
  ;;
esac

rm -rf "$work"/{missing,mine,embedded,package,prefix,moved-prefix,installed,prebuilt,no-testing}
mkdir -p "$work/prebuilt"
"$cxx" -std=c++17 -O1 -o "$work/prebuilt/vor" "$example/vor.cpp"

# 1. A missing VOR_EXECUTABLE is a configure error naming it, relative to
# where cmake was started; then a build against the prebuilt file.
if (cd "$work" && cmake -S "$root" -B missing -DVOR_EXECUTABLE=nowhere/vor >missing.log 2>&1); then
  fail "configuring with a missing VOR_EXECUTABLE succeeded"
fi
grep -q "VOR_EXECUTABLE names no file: $work/nowhere/vor" "$work/missing.log" ||
  { cat "$work/missing.log" >&2; fail "the configure error does not name $work/nowhere/vor"; }
(cd "$work" && cmake -S "$root" -B mine -DVOR_EXECUTABLE=prebuilt/vor -DCMAKE_BUILD_TYPE=Release >mine.log 2>&1) ||
  { cat "$work/mine.log" >&2; fail "configuring against prebuilt/vor failed"; }
cmake --build "$work/mine"
expect_ctest "$work/mine"

# 2. Embedded in the example's own build, which gets no flags from us and
# none of our own programs.
dir="$work/embedded"
cmake -S "$example" -B "$dir" -DNEW_ALARM_INTAKE_DIR="$root" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$dir"
if grep -Eo -- ' -W(error|all|extra)[^ ]*' "$dir/compile_commands.json"; then
  fail "the embedded build compiles with the flags above"
fi
targets="$(cmake --build "$dir" --target help)"
for ours in vor_core fake_vor end_to_end_intake_test bench_floor new_alarm_intake_odd; do
  if grep -qw "$ours" <<<"$targets"; then fail "the embedded build has our target $ours"; fi
done
expect_ctest "$dir"
cmake -S "$example" -B "$dir" -DVOR_ACCEPTS_MANGLED_BODY=ON >/dev/null
cmake --build "$dir"
expect_ctest "$dir" positional_mangled_body_rejected

# A host that never enabled testing is warned at configure time, naming the
# folder, rather than finding later that ctest runs nothing.
mkdir -p "$work/no-testing"
cat >"$work/no-testing/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(no_testing LANGUAGES CXX)
add_subdirectory("$root" new_alarm_intake)
new_alarm_intake_add_suite(VOR_EXECUTABLE "$work/prebuilt/vor")
END
cmake -S "$work/no-testing" -B "$work/no-testing/build" >"$work/no-testing.log" 2>&1 ||
  { cat "$work/no-testing.log" >&2; fail "configuring a host without enable_testing() failed"; }
# CMake wraps a warning's lines, so they are joined before looking.
tr -s ' \n' ' ' <"$work/no-testing.log" | grep -q "testing is not enabled in $work/no-testing, so ctest" ||
  { cat "$work/no-testing.log" >&2; fail "no warning that the host never called enable_testing()"; }
if grep -q "testing is not enabled" "$work/mine.log"; then
  fail "the warning about enable_testing() came where testing is enabled"
fi

# 3. Installed, the prefix moved, then found as a package.
cmake -S "$root" -B "$work/package" -DNEW_ALARM_INTAKE_SELFTESTS=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --install "$work/package" >/dev/null
mv "$work/prefix" "$work/moved-prefix"
cmake -S "$example" -B "$work/installed" -DNEW_ALARM_INTAKE_ROUTE=package \
  -DCMAKE_PREFIX_PATH="$work/moved-prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/installed"
expect_ctest "$work/installed"
