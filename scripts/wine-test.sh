#!/usr/bin/env bash
# How the windows preset's tests start their programs (its
# CMAKE_CROSSCOMPILING_EMULATOR): runs the Windows program $1 under Wine with
# the arguments after it and exits with its status.
#
# Wine hands its own standard error to every process it starts, whatever the
# program asked for, and a process whose parent is killed while Wine creates
# it can be left half made, blocked for good: the test that kills the suite
# during its starts leaves one now and then beside busy cores. It would keep
# CTest's pipe open, and CTest would wait for it without end. So once the
# program has exited, a process that still writes to this script's output and
# is not one of Wine's own is given two seconds to go, then named on standard
# error and ended.
set -u
wine="${WINE_TEST_LOADER:-/usr/lib/wine/wine64}"
if [ ! -x "$wine" ]; then
  wine="$(command -v wine64 || command -v wine || true)"
fi
if [ -z "$wine" ]; then
  echo "wine-test: no wine64 or wine to run $1 with" >&2
  exit 127
fi

"$wine" "$@" &
program=$!
# CTest ends a test that runs out of time with a signal to this script.
trap 'kill -TERM "$program" 2>/dev/null' TERM INT HUP
while :; do
  wait "$program"
  status=$?
  # Past 128 a trapped signal may have cut the wait short.
  if ((status > 128)) && kill -0 "$program" 2>/dev/null; then continue; fi
  break
done
trap - TERM INT HUP

# The pipes this script writes to; a file or terminal holds nothing up.
patterns=()
for fd in 1 2; do
  target="$(readlink "/proc/$$/fd/$fd" 2>/dev/null || true)"
  if [[ "$target" == pipe:* ]]; then
    target="${target//[/\\[}"
    patterns+=(-lname "${target//]/\\]}" -o)
  fi
done
if ((${#patterns[@]} == 0)); then exit "$status"; fi
unset 'patterns[${#patterns[@]}-1]'

# Processes other than this one whose standard output or error is one of
# those pipes, as "PID ARGUMENTS" lines; Wine's own server and programs
# (its services, its desktop) are left to Wine.
holders() {
  local entry pid args
  while IFS= read -r entry; do
    pid="${entry#/proc/}"
    pid="${pid%%/*}"
    [ "$pid" = "$$" ] && continue
    args="$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)"
    args="${args% }"
    [ -z "$args" ] && continue
    case "$args" in
      *wineserver* | [Cc]:\\[Ww][Ii][Nn][Dd][Oo][Ww][Ss]\\*) continue ;;
    esac
    echo "$pid $args"
  done < <(find /proc/[0-9]*/fd/1 /proc/[0-9]*/fd/2 -maxdepth 0 \( "${patterns[@]}" \) 2>/dev/null | sort -u)
}

# The looks themselves write their errors elsewhere, or they would hold one.
left="$({ holders | sort -u -k1,1; } 2>/dev/null)"
for ((tries = 0; tries < 20 && ${#left} > 0; tries++)); do
  sleep 0.1
  left="$({ holders | sort -u -k1,1; } 2>/dev/null)"
done
if [ -n "$left" ]; then
  while IFS= read -r line; do
    echo "wine-test: $1 has exited, but process $line still held its output; ending it" >&2
    kill -KILL "${line%% *}" 2>/dev/null || true
  done <<<"$left"
fi
exit "$status"
