#!/usr/bin/env bash
# Checks the built suites for a rule of support/spawn_linux.cpp that no
# compiler enforces: what runs in a shepherd, or in a child before execve,
# never calls into the C library. A compiler may turn a plain loop into a
# call of memcpy or memset; this finds such a call, through the PLT, in each
# build given (default: the native presets' suites). OBJDUMP names the
# disassembler for a cross build's executables.
source "$(dirname "$0")/lib.sh"

child_code='spawn::posix::\(anonymous namespace\)::(raw_clone|child_main|tell_all|tell|status_mask|reset_dispositions|keep_only|put_number|tell_ended|Reported::add|kill_children|shepherd_main)\('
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
