#pragma once

// Whether the self-tests were built for Windows, for the few cases that differ
// by platform, picked with a plain `if`: the build sets SELFTEST_WINDOWS to 1 or 0.
inline constexpr bool built_for_windows = SELFTEST_WINDOWS != 0;

// What the POSIX code of this build may use, as NewAlarmIntake.cmake found
// it (none of it with NEW_ALARM_INTAKE_PORTABLE_POSIX): a test of what only
// those calls make possible skips without them.
#if SUPPORT_HAVE_TREE_START
inline constexpr bool finds_what_left_the_group = true;
#else
inline constexpr bool finds_what_left_the_group = false;
#endif
#if TESTKIT_HAVE_AFFINITY
inline constexpr bool follows_affinity = true;
#else
inline constexpr bool follows_affinity = false;
#endif
