#!/usr/bin/env bash
# Compiles every translation unit of the Windows build with clang for
# x86_64-w64-mingw32, syntax only, -Wall -Wextra as errors: clang warns where
# mingw g++ stays silent, and each file must build on its own includes. The
# files and the definitions each gets (NOMINMAX, the paths of test children,
# ...) come from the windows preset's compile_commands.json, configured first
# when missing; GoogleTest's own sources are left out. Files named as
# arguments (relative to the checkout) are the only ones checked. CLANG picks
# the compiler, MINGW_GCC_DIR the mingw-w64 GCC whose libstdc++ headers are used.
source "$(dirname "$0")/lib.sh"

clang="${CLANG:-$(command -v clang++-14 || command -v clang++ || true)}"
if [ -z "$clang" ]; then
  echo "windows-clang-check: no clang++ found (set CLANG)" >&2
  exit 1
fi
gcc_dir="${MINGW_GCC_DIR:-$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix 2>/dev/null | sort -V | tail -1)}"
cxx_headers="$gcc_dir/include/c++"
if [ ! -d "$cxx_headers/x86_64-w64-mingw32" ]; then
  echo "windows-clang-check: no mingw-w64 libstdc++ headers in ${cxx_headers:-/usr/lib/gcc/x86_64-w64-mingw32/*-posix} (set MINGW_GCC_DIR)" >&2
  exit 1
fi
sysroot_headers=/usr/x86_64-w64-mingw32/include
build=build/windows
[ -f "$build/compile_commands.json" ] || cmake --preset windows >/dev/null

only="$(printf '%s\n' "$@")"
python3 - "$clang" "$PWD" "$build/compile_commands.json" "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$only" \
  --target=x86_64-w64-mingw32 -std=c++20 -Wall -Wextra -Werror -fsyntax-only -nostdinc++ \
  -isystem "$cxx_headers" -isystem "$cxx_headers/x86_64-w64-mingw32" -isystem "$cxx_headers/backward" \
  -isystem "$sysroot_headers" <<'EOF'
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

clang, root, database, jobs, only, *common = sys.argv[1:]
only = {os.path.join(root, os.path.normpath(name)) for name in only.splitlines() if name}

# The build defines these for every target, but a file must not need that:
# each one that includes <windows.h> defines them itself.
own_definitions = {"-DNOMINMAX", "-DWIN32_LEAN_AND_MEAN"}

# What decides the meaning of the code: definitions and include folders, the
# latter also from the response files CMake hands mingw g++.
def wanted(words, directory):
    kept = []
    words = iter(words)
    for word in words:
        if word.startswith("@"):
            with open(os.path.join(directory, word[1:])) as file:
                kept += wanted(shlex.split(file.read()), directory)
        elif word in ("-D", "-U", "-I", "-isystem"):
            kept += [word, next(words)]
        elif word.startswith(("-D", "-U", "-I", "-isystem")):
            kept.append(word)
    return [word for word in kept if word not in own_definitions]

units = []
for entry in json.load(open(database)):
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(root + os.sep) or source.startswith(os.path.join(root, "build") + os.sep):
        continue
    if only and source not in only:
        continue
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags = wanted(words[1:], entry["directory"])
    unit = (source, tuple(flags))
    if unit not in units:
        units.append(unit)

def check(unit):
    source, flags = unit
    run = subprocess.run([clang, *common, *flags, source], capture_output=True, text=True)
    return source, run.returncode, run.stdout + run.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, int(jobs))) as pool:
    for source, status, output in pool.map(check, units):
        if status != 0:
            failed += 1
            sys.stderr.write(output)
            print(f"windows-clang-check: {os.path.relpath(source, root)} fails with {os.path.basename(clang)}", file=sys.stderr)
if not units:
    print(f"windows-clang-check: {database} lists no file of {root}" + (" among those named" if only else ""),
          file=sys.stderr)
    sys.exit(1)
if failed:
    print(f"windows-clang-check: {failed} of {len(units)} translation units fail", file=sys.stderr)
    sys.exit(1)
print(f"windows-clang-check: all {len(units)} translation units compile with {os.path.basename(clang)}")
EOF
