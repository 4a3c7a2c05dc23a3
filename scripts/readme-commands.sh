#!/usr/bin/env bash
# Runs what README.md shows, so that none of it goes stale:
#   - every ```sh block, with its placeholders made real (path/to/new_alarm_intake
#     is this checkout, /path/to/your/vor a copy of the stand-in vor,
#     /opt/new_alarm_intake a prefix under build/readme); a block naming
#     path/to/new_alarm_intake runs in build/readme, as a user's own folder,
#     the others in the checkout. Only `bash scripts/test-all.sh` is left
#     out: it runs this script;
#   - every ```powershell block, read as sh: $env:NAME='VALUE'; (or "VALUE")
#     becomes NAME='VALUE', $env:NAME in a value $NAME, backslashes slashes,
#     bin\Release\ bin/, and .exe nothing; APPDATA's npm\vor.cmd is a copy
#     of the stand-in vor under that name, as npm would leave a shim;
#   - each ```cmake snippet that adds the suite in a small project with a vor
#     of its own, checking that ctest has the suite's three tests where the
#     README says the suite lands (FetchContent reads this checkout instead
#     of the URL);
#   - the test file of "Adding your own tests" (its ```cpp block) in a small
#     project that adds it with the ```cmake line naming TESTS, and what
#     ctest shows there, compared line for line once times are set aside;
#   - the run: steps of the ```yaml workflow, in the add_subdirectory project;
#   - the failure shown, run again and compared line for line once the
#     sandbox names, the time and the checkout's folder are set aside.
# Build folders stay in build/readme, so a second run rebuilds nothing.
source "$(dirname "$0")/lib.sh"

root="$PWD"
work="$root/build/readme"
readme="$root/README.md"
mkdir -p "$work"

fail() {
  echo "readme-commands: $*" >&2
  exit 1
}

# The blocks of README.md fenced as $1, each ended by a NUL.
blocks() {
  awk -v kind="$1" '
    /^```/ {
      if (fenced && inside) { printf "%s%c", text, 0 }
      if (fenced) { fenced = 0; inside = 0; next }
      fenced = 1; inside = ($0 == "```" kind); text = ""; next
    }
    inside { text = text $0 "\n" }
  ' "$readme"
}

# The stand-in vor, built as the README's first command builds it, and a copy
# of it to stand for a CLI of the reader's own.
bash scripts/intake.sh --list >/dev/null
vor="$work/cli/vor"
mkdir -p "$work/cli" "$work/appdata/npm"
cp build/intake/bin/vor "$vor"
cp build/intake/bin/vor "$work/appdata/npm/vor.cmd"

real() {
  sed -e "s|path/to/new_alarm_intake|$root|g" -e "s|/path/to/your/vor|$vor|g" \
    -e "s|/opt/new_alarm_intake|$work/prefix|g"
}

count=0
while IFS= read -r -d '' block; do
  dir="$root"
  [[ "$block" == *path/to/new_alarm_intake* ]] && dir="$work"
  while IFS= read -r line; do
    [[ -z "${line// /}" ]] && continue
    if [[ "$line" == "bash scripts/test-all.sh"* ]]; then
      continue
    fi
    echo "== $line"
    (cd "$dir" && bash -euo pipefail -c "$(real <<<"$line")") >"$work/last.log" 2>&1 ||
      { cat "$work/last.log" >&2; fail "failed: $line"; }
    count=$((count + 1))
  done <<<"$block"
done < <(blocks sh)

while IFS= read -r -d '' block; do
  while IFS= read -r line; do
    [[ -z "${line// /}" ]] && continue
    posix="$(sed -E -e "s|C:\\\\src\\\\cli\\\\build\\\\Release\\\\vor.exe|$vor|g" \
      -e "s/^\\\$env:([A-Za-z_]+)=('[^']*'|\"[^\"]*\"); /\1=\2 /" -e 's/\$env:([A-Za-z_]+)/$\1/g' \
      -e 's|\\|/|g' -e 's|/bin/Release/|/bin/|g' \
      -e 's|\.exe||g' <<<"$line")"
    echo "== $line"
    echo "   as $posix"
    (cd "$root" && APPDATA="$work/appdata" bash -euo pipefail -c "$posix") >"$work/last.log" 2>&1 ||
      { cat "$work/last.log" >&2; fail "failed: $line"; }
    count=$((count + 1))
  done <<<"$block"
done < <(blocks powershell)

# Configures the project in $1 whose CMakeLists.txt is the README's snippet
# $2 after a vor of its own, with the cache settings that follow, builds its
# suite and checks that CTest has the suite's three tests, run from the file
# $1/build/$3.
host() {
  local dir="$1" snippet="$2" lands="$3"
  shift 3
  mkdir -p "$dir"
  {
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(host LANGUAGES CXX)"
    echo "add_executable(vor \"$root/examples/consumer/vor.cpp\")"
    real <<<"$snippet"
  } >"$dir/CMakeLists.txt.new"
  cmp -s "$dir/CMakeLists.txt.new" "$dir/CMakeLists.txt" 2>/dev/null || mv "$dir/CMakeLists.txt.new" "$dir/CMakeLists.txt"
  rm -f "$dir/CMakeLists.txt.new"
  echo "== $(basename "$dir"): the README's snippet"
  cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release "$@" >"$work/last.log" 2>&1 ||
    { cat "$work/last.log" >&2; fail "$dir: configuring the README's snippet failed"; }
  if grep -q "CMake Warning" "$work/last.log"; then
    cat "$work/last.log" >&2
    fail "$dir: the README's snippet configures with a warning"
  fi
  cmake --build "$dir/build" --target new_alarm_intake >"$work/last.log" 2>&1 ||
    { cat "$work/last.log" >&2; fail "$dir: building the suite of the README's snippet failed"; }
  # The tests CTest then has, each running the suite where the README says it lands.
  local tests test
  tests="$(ctest_tests "$dir/build")"
  for test in message_file_body_accepted positional_mangled_body_rejected stdin_body_accepted; do
    grep -qxF "new_alarm_intake.$test	$dir/build/$lands	--exact	$test" <<<"$tests" ||
      { echo "$tests" >&2; fail "$dir: no CTest test $test running build/$lands"; }
  done
  count=$((count + 1))
}

subdirectory="" fetched="" found="" own=""
while IFS= read -r -d '' block; do
  case "$block" in
  *add_subdirectory*) subdirectory="$block" ;;
  *FetchContent_Declare*) fetched="$block" ;;
  *find_package*) found="$block" ;;
  *" TESTS "*) own="$block" ;;
  esac
done < <(blocks cmake)
[ -n "$subdirectory" ] && [ -n "$fetched" ] && [ -n "$found" ] ||
  fail "README.md lacks a cmake block for add_subdirectory, FetchContent or find_package"
host "$work/hosts/subdirectory" "$subdirectory" new_alarm_intake/new_alarm_intake
host "$work/hosts/fetched" "$fetched" new_alarm_intake -DFETCHCONTENT_SOURCE_DIR_NEW_ALARM_INTAKE="$root"
# The prefix the sh block above installed into.
host "$work/hosts/found" "$found" new_alarm_intake -DCMAKE_PREFIX_PATH="$work/prefix"

# The test file of one's own and the line that adds it, in a project with a
# vor of its own, and what ctest then shows.
[ -n "$own" ] || fail "README.md lacks the cmake line that adds a file of tests (TESTS)"
test_file="$(blocks cpp | tr '\0' '\n')"
[[ "$test_file" == *"intake::Registration"* ]] || fail "README.md shows no test file registering its tests"
dir="$work/hosts/own"
file="$(sed -nE 's/.* TESTS ([^ )]+).*/\1/p' <<<"$own")"
mkdir -p "$dir/$(dirname "$file")"
printf '%s\n' "$test_file" >"$dir/$file.new"
cmp -s "$dir/$file.new" "$dir/$file" 2>/dev/null || mv "$dir/$file.new" "$dir/$file"
rm -f "$dir/$file.new"
host "$dir" "enable_testing()
add_subdirectory(path/to/new_alarm_intake new_alarm_intake)
$own" new_alarm_intake/new_alarm_intake
sample="$(blocks "" | tr '\0' '\n' | sed -n '/^\$ ctest --test-dir build$/,/^Total Test time/p')"
[ -n "$sample" ] || fail "README.md shows no ctest run starting with \"\$ ctest --test-dir build\""
echo "== $(head -n 1 <<<"$sample")"
ran="$(cd "$dir" && env -u CTEST_PARALLEL_LEVEL ctest --test-dir build 2>&1)" ||
  { echo "$ran" >&2; fail "ctest in the project with a test file of its own failed"; }
timeless() {
  sed -E -e 's/[0-9.]+ sec$/N sec/' -e 's#^(Test project|Internal ctest changing into directory:) .*/build$#\1 DIR/build#'
}
if ! diff <(tail -n +2 <<<"$sample" | timeless) <(timeless <<<"$ran") >"$work/ctest.diff"; then
  cat "$work/ctest.diff" >&2
  fail "the ctest run README.md shows is not what ctest prints (< README, > now)"
fi
count=$((count + 1))

# The workflow's steps, in the project that adds the suite as a subdirectory.
while IFS= read -r -d '' block; do
  while IFS= read -r line; do
    step="$(sed -nE 's/^ *- run: (.*)$/\1/p' <<<"$line")"
    [ -z "$step" ] && continue
    echo "== ci: $step"
    (cd "$work/hosts/subdirectory" && bash -euo pipefail -c "$step") >"$work/last.log" 2>&1 ||
      { cat "$work/last.log" >&2; fail "the workflow's step failed: $step"; }
    count=$((count + 1))
  done <<<"$block"
done < <(blocks yaml)
[ -s "$work/hosts/subdirectory/build/ci/junit.xml" ] || fail "the workflow's ctest wrote no build/ci/junit.xml"

# The failure shown: the sample's first line is the command, its CLI a
# script that writes its marker to the wrong stream.
sample="$(blocks "" | tr '\0' '\n' | sed -n '/^\$ VOR_EXE=/,/^test result: /p')"
[ -n "$sample" ] || fail "README.md shows no failure starting with \"\$ VOR_EXE=\""
command="$(head -n 1 <<<"$sample" | sed 's/^\$ //')"
shown_cli="$(sed -E 's/^VOR_EXE=([^ ]*) .*/\1/' <<<"$command")"
shown_root="$(sed -nE 's|.*not the vor this suite was built for, (.*)/build/intake/bin/vor$|\1|p' <<<"$sample")"
[ -n "$shown_root" ] || fail "the failure shown lacks the note that VOR_EXE names another vor"
printf '#!/bin/sh\necho NEW-ALARM-SCHEDULED\n' >"$work/cli/wrong-stream-vor"
chmod +x "$work/cli/wrong-stream-vor"
normal() {
  sed -E -e 's/\.tmp[A-Za-z0-9]{6}/.tmpXXXXXX/g' -e 's/finished in [0-9.]+s$/finished in Ns/'
}
echo "== $command"
ran="$(cd "$root" && TMPDIR=/tmp bash -c "${command/$shown_cli/$work/cli/wrong-stream-vor}" 2>&1 || true)"
ran="$(sed -n '1,/^test result: /p' <<<"$ran" | sed -e "s|$work/cli/wrong-stream-vor|$shown_cli|g" -e "s|$root|ROOT|g")"
expected="$(tail -n +2 <<<"$sample" | sed "s|$shown_root|ROOT|g")"
if ! diff <(normal <<<"$expected") <(normal <<<"$ran") >"$work/sample.diff"; then
  cat "$work/sample.diff" >&2
  fail "the failure README.md shows is not what the suite prints (< README, > now)"
fi
count=$((count + 1))

echo "readme-commands: $count commands and blocks of README.md ran as shown"
