#!/usr/bin/env bash
# Builds the stand-in vor and the intake suite into build/intake, without the
# self-tests (so without GoogleTest) and on every core, then runs the suite
# against that vor, or against the CLI that VOR_EXE names when it is set.
# Arguments go to the suite: test filters, --test-threads N, --nocapture, ...
source "$(dirname "$0")/lib.sh"

bash scripts/setup.sh --suite-only
cmake -S . -B build/intake -DCMAKE_BUILD_TYPE=Release -DNEW_ALARM_INTAKE_SELFTESTS=OFF >/dev/null
cmake --build build/intake --target new_alarm_intake vor --parallel "$(nproc)"
exec build/intake/bin/new_alarm_intake "$@"
