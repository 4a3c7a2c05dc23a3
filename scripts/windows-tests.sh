#!/usr/bin/env bash
# Checks the Windows case table against Unicode, cross-builds everything for
# Windows with mingw-w64, checks that clang compiles every Windows
# translation unit too, and runs every test under Wine, in a Wine prefix of
# the project's own (build/wine-prefix), then the example project's cross
# build with the suite embedded.
source "$(dirname "$0")/lib.sh"

# perl carries the Unicode database the case table is checked against.
bash scripts/setup.sh g++-mingw-w64-x86-64-posix wine64 clang perl
# The table of support/windows_case.cpp is made from Unicode 14.0; the check
# needs a Perl that carries that version (5.36) and ends the run otherwise.
perl scripts/windows-case-table.pl --check

use_all_cores
# One test program at a time: Wine 8 has been seen to fail a CreateProcessW
# with "Internal error" now and then while several test programs start
# children at once, and a flaky run is worth less than a slower one.
export CTEST_PARALLEL_LEVEL=1
use_wine_prefix

# Built before Wine starts, so that the server's idle timeout cannot run out
# during a long build.
cmake --preset windows
cmake --build --preset windows
bash scripts/windows-clang-check.sh
# A project with its own vor.exe that adds the suite to its cross build.
bash scripts/consumer-tests.sh --windows-build

# Wine's background processes start with the first program and inherit its
# output: started here with output sent away and kept running, they cannot
# hold a test's pipes open. A new prefix is made on this first run and takes
# a few seconds.
trap stop_wine_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_wine_session windows-tests

status=0
ctest --preset windows || status=1
bash scripts/consumer-tests.sh --windows-test || status=1
exit "$status"
