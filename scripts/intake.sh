#!/usr/bin/env bash
# Builds vor and the intake suite, then runs the suite against that vor, or
# against the CLI that VOR_EXE names when it is set.
# Arguments go to the suite: test filters, --test-threads N, --nocapture, ...
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target new_alarm_intake vor
exec build/default/bin/new_alarm_intake "$@"
