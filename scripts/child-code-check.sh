#!/usr/bin/env bash
# Checks the built suites for a rule of support/spawn_linux.cpp that no
# compiler enforces: what runs in a shepherd, or in a child before execve,
# never calls into the C library. A compiler may turn a plain loop into a
# call of memcpy or memset; this finds such a call, through the PLT, in each
# build given (default: the native presets' suites). OBJDUMP names the
# disassembler for a cross build's executables.
source "$(dirname "$0")/lib.sh"

# The functions marked SUPPORT_CHILD_CODE in the source, each declared on one
# line: the name is the word before the first parenthesis once the
# attributes are taken out.
source_file=support/spawn_linux.cpp
names=$(sed -nE '/^[[:space:]]*SUPPORT_CHILD_CODE /{s/__attribute__\(\([^)]*\)\)//g; s/^[^(]*[^[:alnum:]_]([[:alnum:]_]+)\(.*/\1/p}' "$source_file" |
  paste -sd'|')
[ -n "$names" ] || { echo "child-code-check: no SUPPORT_CHILD_CODE function found in $source_file" >&2; exit 1; }
child_code="spawn::posix::\\(anonymous namespace\\)::([[:alnum:]_]+::)?($names)\\("
files=("$@")
[ "${#files[@]}" -gt 0 ] ||
  files=(build/default/bin/new_alarm_intake build/gcc-release/bin/new_alarm_intake build/clang/bin/new_alarm_intake)
status=0
for file in "${files[@]}"; do
  [ -x "$file" ] || { echo "child-code-check: $file: not built" >&2; exit 1; }
  calls=$("${OBJDUMP:-objdump}" -d --no-show-raw-insn -C "$file" | awk -v pattern="$child_code" '
    /^[0-9a-f]+ <.*>:$/ { inside = ($0 ~ pattern); name = $0 }
    inside && /\t(call|bl)[ \t].*@plt>/ { print name ": " $0 }')
  if [ -n "$calls" ]; then
    echo "child-code-check: $file: child code calls the C library:" >&2
    echo "$calls" >&2
    status=1
  fi
done
[ "$status" = 0 ] && echo "child-code-check: no call into the C library in the child code"
exit "$status"
