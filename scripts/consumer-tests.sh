#!/usr/bin/env bash
# Builds examples/consumer, a project with a vor of its own and a file of
# its own intake tests (examples/consumer/intake_tests.cpp: the suite's three
# tests, then new_alarm_rejects_bad_time and fails_on_purpose), the ways a
# CLI's developers add the suite, and checks what each gives: CTest has
# exactly the suite's tests and the file's, as the built suite lists them,
# runs each once, and only fails_on_purpose fails, shown as the suite shows
# a failure of its own tests:
#   1. a prebuilt CLI: this project configured with -DVOR_EXECUTABLE and
#      -DNEW_ALARM_INTAKE_TESTS;
#   2. embedded: add_subdirectory + new_alarm_intake_add_suite(VOR_TARGET vor
#      TESTS intake_tests.cpp), passing against the example's vor and failing
#      against a faulty one; then, in a copy of the example, a second suite
#      that links what the first compiled, and a test added to the file,
#      which reaches CTest with the next build;
#   3. installed: cmake --install, the prefix moved, then find_package;
#   4. route 1 again, with the README's commands, against CLIs broken as
#      real ones break: a chatty one that fails (one screen per failure),
#      a hung one (ended by the default limit), a leaky one (warned of,
#      and failed with NEW_ALARM_INTAKE_VOR_LEFTOVERS=fail), and a bad
#      cache value; then a C-only host and a late enable_testing().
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

three=(message_file_body_accepted positional_mangled_body_rejected stdin_body_accepted)
own=(fails_on_purpose new_alarm_rejects_bad_time)

# The failure report of test $2 in ctest log $1, from its "---- NAME stdout
# ----" line to the rerun line, each line cut to what names it: the words
# before a colon, an equals sign or " (" (the stream lines), without what
# the test gave on standard input. Two tests reported alike give the same
# lines but for their messages (the line that starts with "expected") and
# their names.
failure_shape() {
  awk -v start="---- $2 stdout ----" '
    $0 == start { inside = 1 }
    inside && /^status: / { stdin = 0 }
    inside && !stdin { line = $0; sub(/\r$/, "", line); sub(/^ +/, "", line); sub(/(:| \(|=).*/, "", line); print line }
    inside && /^stdin \(/ { stdin = 1 }
    inside && /^rerun just this test/ { exit }
  ' "$1" | grep -v '^expected ' | sed "s/$2/TEST/"
}

# Runs ctest in build folder $1, where suite $2 holds the suite's three tests
# and the example's own (given as the words after), and checks that CTest
# has exactly those, runs each once, and that only fails_on_purpose and the
# tests named after "--" failed; fails_on_purpose must be reported with the
# lines the suite's own failures have.
expect_ctest() {
  local dir="$1" suite="$2"
  shift 2
  local tests=("${three[@]}") failing=()
  while (($#)) && [ "$1" != "--" ]; do
    tests+=("$1")
    [ "$1" = fails_on_purpose ] && failing+=(fails_on_purpose)
    shift
  done
  (($#)) && shift
  failing+=("$@")
  local expected listed
  expected="$(printf "$suite.%s\n" "${tests[@]}" | sort)"
  listed="$(ctest_tests "$dir" | cut -f1 | grep "^$suite\." | sort)"
  [ "$listed" = "$expected" ] ||
    { diff <(echo "$expected") <(echo "$listed") >&2; fail "$dir: ctest does not have the tests $suite lists (< expected, > ctest)"; }
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" -R "^$suite\." --output-on-failure >"$log" 2>&1 || true
  grep -q "tests failed out of ${#tests[@]}\$" "$log" ||
    { cat "$log" >&2; fail "$dir: ctest did not run the ${#tests[@]} tests of $suite"; }
  local test
  for test in "${tests[@]}"; do
    local lines
    lines="$(grep -E "Test +#[0-9]+: $suite\.$test " "$log")" || fail "$dir: no result for $test"
    [ "$(wc -l <<<"$lines")" = 1 ] || fail "$dir: $test ran more than once"
    if [[ " ${failing[*]} " == *" $test "* ]]; then
      [[ "$lines" == *Failed* ]] || { cat "$log" >&2; fail "$dir: $test should have failed"; }
    else
      [[ "$lines" == *Passed* ]] || { cat "$log" >&2; fail "$dir: $test should have passed"; }
    fi
  done
  if [[ " ${failing[*]} " == *" fails_on_purpose "* ]]; then
    local shape
    shape="$(failure_shape "$log" fails_on_purpose | tr '\n' '|')"
    [ "$shape" = "$own_failure" ] ||
      { cat "$log" >&2; fail "$dir: fails_on_purpose is not reported as the suite's failures are: $shape"; }
    # 28 bytes, or 29 where the example's vor ends its line with CRLF (Windows).
    grep -qE "^expected NEW-ALARM-FAILED, which this vor never prints; stderr=\((28|29) bytes, shown above\)\$" "$log" ||
      { cat "$log" >&2; fail "$dir: fails_on_purpose's message is not in the report"; }
    grep -q "^rerun just this test, keeping its temporary files: .*--exact fails_on_purpose --keep-tmp" "$log" ||
      { cat "$log" >&2; fail "$dir: fails_on_purpose's report offers no rerun"; }
  fi
  echo "consumer-tests: $dir: ctest as expected"
}

# How a failure of fails_on_purpose is reported, line by line (see
# failure_shape), as the suite reports one of its own tests whose vor
# printed its marker: the lines route 2 checks against the faulty vor's.
own_failure="---- TEST stdout ----|vor|command line|environment overrides|HOME|USERPROFILE|RIX_HOME|sandbox home|stdin|status|stdout|stderr|NEW-ALARM-SCHEDULED test-id|rerun just this test, keeping its temporary files|"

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
  expect_ctest "$dir" new_alarm_intake "${own[@]}"
  exit 0
  ;;
esac

rm -rf "$work"/{missing,mine,embedded,copy,package,prefix,moved-prefix,installed,prebuilt,no-testing,rows,bad-value,c-only,late-testing,flags}
mkdir -p "$work/prebuilt"
"$cxx" -std=c++17 -O1 -o "$work/prebuilt/vor" "$example/vor.cpp"

# 1. A missing VOR_EXECUTABLE is a configure error naming it, relative to
# where cmake was started; then a build against the prebuilt file.
if (cd "$work" && cmake -S "$root" -B missing -DVOR_EXECUTABLE=nowhere/vor >missing.log 2>&1); then
  fail "configuring with a missing VOR_EXECUTABLE succeeded"
fi
grep -q "VOR_EXECUTABLE names no file: $work/nowhere/vor" "$work/missing.log" ||
  { cat "$work/missing.log" >&2; fail "the configure error does not name $work/nowhere/vor"; }
(cd "$work" && cmake -S "$root" -B mine -DVOR_EXECUTABLE=prebuilt/vor -DNEW_ALARM_INTAKE_TESTS="$example/intake_tests.cpp" \
  -DCMAKE_BUILD_TYPE=Release >mine.log 2>&1) ||
  { cat "$work/mine.log" >&2; fail "configuring against prebuilt/vor failed"; }
cmake --build "$work/mine"
expect_ctest "$work/mine" new_alarm_intake "${own[@]}"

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
expect_ctest "$dir" new_alarm_intake "${own[@]}"
cmake -S "$example" -B "$dir" -DVOR_ACCEPTS_MANGLED_BODY=ON >/dev/null
cmake --build "$dir"
expect_ctest "$dir" new_alarm_intake "${own[@]}" -- positional_mangled_body_rejected
# One of the suite's own tests, failing, is reported with the same lines.
shape="$(failure_shape "$dir/ctest.log" positional_mangled_body_rejected | tr '\n' '|')"
[ "$shape" = "$own_failure" ] ||
  { cat "$dir/ctest.log" >&2; fail "$dir: the suite's own failure is reported with other lines than expected: $shape"; }

# A second suite in the same build links the libraries the first compiled:
# their objects are made once, in one place, and each suite compiles only
# its main.cpp and the example's file.
copy="$work/copy"
cp -r "$example" "$copy"
cmake -S "$copy" -B "$copy/build" -DNEW_ALARM_INTAKE_DIR="$root" -DCMAKE_BUILD_TYPE=Release -DVOR_SECOND_SUITE=ON \
  >/dev/null
cmake --build "$copy/build"
for suite in new_alarm_intake intake_again; do
  expect_ctest "$copy/build" "$suite" "${own[@]}"
  objects="$(cd "$copy/build/CMakeFiles/$suite.dir" && find . -name '*.o' | sort | tr '\n' ' ')"
  [[ "$objects" == *"/tests/main.cpp.o "*"/intake_tests.cpp.o "* || "$objects" == *"/intake_tests.cpp.o "*"/tests/main.cpp.o "* ]] &&
    [ "$(wc -w <<<"$objects")" = 2 ] || fail "$suite compiles more than its main.cpp and intake_tests.cpp: $objects"
done
shared="$(cd "$copy/build" && find . -path '*/new_alarm_intake_tests.dir/*.o' | sort)"
[ -n "$shared" ] || fail "$copy/build: no objects of new_alarm_intake_tests"
for object in $shared; do
  name="${object#./}"
  for suite in new_alarm_intake intake_again; do
    grep -qF "$name" "$copy/build/CMakeFiles/$suite.dir/link.txt" ||
      fail "$suite does not link $name, which the other suite links"
  done
done
echo "consumer-tests: $copy/build: two suites link the same $(wc -l <<<"$shared") compiled object(s)"

# A test added to the example's file reaches CTest with the next build,
# with nothing else changed.
sed -i 's|^constexpr intake::Test tests\[\] = {$|&\n    {.name = "added_later", .fn = [] {}},|' "$copy/intake_tests.cpp"
grep -q added_later "$copy/intake_tests.cpp" || fail "could not add a test to the copy of intake_tests.cpp"
cmake --build "$copy/build"
expect_ctest "$copy/build" new_alarm_intake "${own[@]}" added_later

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
expect_ctest "$work/installed" new_alarm_intake "${own[@]}"

# 4. Route 1's commands, as the README gives them, against broken CLIs: one
# build folder, configured again for each.
rows="$work/rows"
mkdir -p "$rows/cli"
cat >"$rows/cli/chatty" <<'END'
#!/bin/sh
# 5,000 lines, 250 KB, on standard error, and a failure.
awk 'BEGIN { for (i = 0; i < 5000; i++) printf "chatty line %06d of what a verbose CLI says....\n", i > "/dev/stderr" }'
exit 1
END
cat >"$rows/cli/hung" <<'END'
#!/bin/sh
exec sleep 1000
END
cat >"$rows/cli/leaky" <<END
#!/bin/bash
# The example's vor, which passes, leaving a helper behind.
sleep 600 >/dev/null 2>&1 &
exec -a "\$0" "$work/prebuilt/vor" "\$@"
END
chmod +x "$rows/cli/"*

# Configures, builds and runs the suite against CLI $1 with the cache
# settings after it, as the README's route 1 does, into $rows/ctest.log.
row() {
  local cli="$1"
  shift
  cmake -S "$root" -B "$rows/build" -DVOR_EXECUTABLE="$rows/cli/$cli" -DCMAKE_BUILD_TYPE=Release \
    -DNEW_ALARM_INTAKE_VOR_TIMEOUT= -DNEW_ALARM_INTAKE_VOR_LEFTOVERS= "$@" >"$rows/configure.log" 2>&1 ||
    { cat "$rows/configure.log" >&2; fail "configuring against $cli failed"; }
  cmake --build "$rows/build" --config Release --parallel >"$rows/build.log" 2>&1 ||
    { cat "$rows/build.log" >&2; fail "building against $cli failed"; }
  (cd "$rows" && ctest --test-dir build -C Release --output-on-failure --output-junit junit.xml >ctest.log 2>&1) || true
}

# A chatty CLI: each failure about a screen long, each stream once, the
# message pointing at it, the rerun line last; CTest's JUnit report as short.
row chatty
log="$rows/ctest.log"
grep -q "0% tests passed, 3 tests failed out of 3" "$log" || { cat "$log" >&2; fail "chatty: not all 3 tests failed"; }
for test in "${three[@]}"; do
  block="$(awk -v start="---- $test stdout ----" '$0 == start { inside = 1 } inside { print } inside && /^rerun just this test/ { exit }' "$log")"
  lines="$(wc -l <<<"$block")"
  ((lines < 70)) || { echo "$block" >&2; fail "chatty: the failure of $test takes $lines lines"; }
  [ "$(grep -c '^chatty line 000000 ' <<<"$block")" = 1 ] && ! grep -q '^chatty line 002500 ' <<<"$block" ||
    { echo "$block" >&2; fail "chatty: $test does not show its stderr once, cut"; }
  grep -q '^\[\.\.\. 248000 bytes left out \.\.\.\]$' <<<"$block" || { echo "$block" >&2; fail "chatty: $test does not say what was left out"; }
  grep -q "stderr=(250000 bytes, shown above)\$" <<<"$block" || { echo "$block" >&2; fail "chatty: $test's message repeats its stream"; }
  [[ "$(tail -n 1 <<<"$block")" == "rerun just this test, keeping its temporary files: "*" --exact $test --keep-tmp" ]] ||
    { echo "$block" >&2; fail "chatty: the rerun line is not the last of $test's failure"; }
done
total="$(wc -l <"$log")"
((total < 300)) || fail "chatty: ctest's report is $total lines long"
size="$(wc -c <"$rows/build/junit.xml")"
((size < 40000)) || fail "chatty: ctest's JUnit report is $size bytes"
echo "consumer-tests: chatty: $total lines of ctest report, $size bytes of JUnit for 3 failures"

# A hung CLI: bounded by default, and ended by a short limit within it.
row hung -DNEW_ALARM_INTAKE_VOR_TIMEOUT=2
grep -q "Total Test time (real) = " "$rows/ctest.log" || fail "hung: ctest did not finish"
elapsed="$(sed -nE 's/^Total Test time \(real\) = +([0-9]+)\..*/\1/p' "$rows/ctest.log")"
((elapsed < 30)) || fail "hung: ctest took $elapsed s with VOR_TIMEOUT=2"
[ "$(grep -c '^vor did not finish within VOR_TIMEOUT=2 seconds and was ended' "$rows/ctest.log")" = 3 ] ||
  { cat "$rows/ctest.log" >&2; fail "hung: not every test was ended by VOR_TIMEOUT"; }
cmake -S "$root" -B "$rows/build" -DNEW_ALARM_INTAKE_VOR_TIMEOUT= >/dev/null
for test in "${three[@]}"; do
  ctest --test-dir "$rows/build" --show-only=json-v1 | python3 -c '
import json, sys
tests = {t["name"]: t for t in json.load(sys.stdin)["tests"]}
environment = [p["value"] for p in tests[sys.argv[1]].get("properties", []) if p["name"] == "ENVIRONMENT"]
sys.exit(0 if environment == [["VOR_TIMEOUT=300"]] else "no default VOR_TIMEOUT=300: %s" % environment)
' "new_alarm_intake.$test" || fail "hung: $test has no default limit"
done
echo "consumer-tests: hung: ended by VOR_TIMEOUT in ${elapsed} s; 300 s by default"

# A leaky CLI: warned of where a pipeline looks, failed when the build says so.
row leaky
grep -q "100% tests passed, 0 tests failed out of 3" "$rows/ctest.log" || { cat "$rows/ctest.log" >&2; fail "leaky: the tests did not pass"; }
[ "$(grep -c 'warning: [a-z_]*: vor left 1 process running after it exited' "$rows/build/junit.xml")" = 3 ] ||
  { cat "$rows/build/junit.xml" >&2; fail "leaky: ctest's JUnit report does not hold the warnings"; }
row leaky -DNEW_ALARM_INTAKE_VOR_LEFTOVERS=fail
grep -q "0% tests passed, 3 tests failed out of 3" "$rows/ctest.log" || { cat "$rows/ctest.log" >&2; fail "leaky: VOR_LEFTOVERS=fail failed not every test"; }
[ "$(grep -c '^vor left 1 process running after it exited, and the suite ended it: [0-9]* (sleep) (VOR_LEFTOVERS=fail)$' "$rows/ctest.log")" = 3 ] ||
  { cat "$rows/ctest.log" >&2; fail "leaky: the failures do not name the leftover"; }
echo "consumer-tests: leaky: warned in the JUnit report, failed with NEW_ALARM_INTAKE_VOR_LEFTOVERS=fail"

# A bad cache value stops the configure step, naming the setting.
if cmake -S "$root" -B "$work/bad-value" -DVOR_EXECUTABLE="$work/prebuilt/vor" -DNEW_ALARM_INTAKE_VOR_TIMEOUT=5s \
  >"$work/bad-value.log" 2>&1; then
  fail "configuring with NEW_ALARM_INTAKE_VOR_TIMEOUT=5s succeeded"
fi
tr -s ' \n' ' ' <"$work/bad-value.log" | grep -q 'NEW_ALARM_INTAKE_VOR_TIMEOUT must be a number of seconds .* got "5s"' ||
  { cat "$work/bad-value.log" >&2; fail "the configure error does not name NEW_ALARM_INTAKE_VOR_TIMEOUT"; }
echo "consumer-tests: a bad cache value stops the configure step"

# A C-only host learns that the suite needs C++, however it adds it; a host
# that enables testing after adding the suite gets no warning.
for host in c-only late-testing; do
  mkdir -p "$work/$host"
  {
    echo "cmake_minimum_required(VERSION 3.25)"
    [ "$host" = c-only ] && echo "project($host LANGUAGES C)" || echo "project($host LANGUAGES CXX)"
    [ "$host" = c-only ] && echo "enable_testing()"
    echo "add_subdirectory(\"$root\" new_alarm_intake)"
    echo "new_alarm_intake_add_suite(VOR_EXECUTABLE \"$work/prebuilt/vor\")"
    [ "$host" = late-testing ] && echo "enable_testing()"
  } >"$work/$host/CMakeLists.txt"
done
if cmake -S "$work/c-only" -B "$work/c-only/build" >"$work/c-only.log" 2>&1; then fail "a C-only host configured"; fi
[ "$(grep -c "CMake Error" "$work/c-only.log")" = 1 ] && grep -q "The intake suite is C++: add CXX" "$work/c-only.log" ||
  { cat "$work/c-only.log" >&2; fail "a C-only host is not told the suite needs C++, once"; }
cmake -S "$work/late-testing" -B "$work/late-testing/build" >"$work/late-testing.log" 2>&1 ||
  { cat "$work/late-testing.log" >&2; fail "a host enabling testing late did not configure"; }
if grep -q "CMake Warning" "$work/late-testing.log"; then
  cat "$work/late-testing.log" >&2
  fail "a host that enables testing after adding the suite is warned"
fi
echo "consumer-tests: a C-only host is told the suite needs C++; enable_testing() may come later"

# An optimisation level of the host's own flags is kept; the suite's lighter
# one replaces only CMake's default Release level.
for flags in "" -O2; do
  cmake -S "$root" -B "$work/flags" -DVOR_EXECUTABLE="$work/prebuilt/vor" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  levels="$(python3 -c '
import json, re, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("tests/main.cpp"):
        print(" ".join(re.findall(r"(?<= )-O[0-9s]\b", entry["command"])))
' "$work/flags/compile_commands.json")"
  expected="-O3 -O1"
  [ -n "$flags" ] && expected="$flags -O3"
  [ "$levels" = "$expected" ] || fail "with CMAKE_CXX_FLAGS=\"$flags\" the suite compiles with $levels, not $expected"
done
echo "consumer-tests: the host's own optimisation level is kept"
