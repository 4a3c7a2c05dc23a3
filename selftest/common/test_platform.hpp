#pragma once

// What this build of the self-tests is and may use, as constants a test picks
// its case or skips by: Windows or not, the POSIX calls found, sanitizers.

#include "support/thread_sanitizer.hpp"

// Whether the self-tests were built for Windows, for the few cases that differ
// by platform, picked with a plain `if`: the build sets SELFTEST_WINDOWS to 1 or 0.
inline constexpr bool built_for_windows = SELFTEST_WINDOWS != 0;

// What the POSIX code of this build may use, as NewAlarmIntakeFeatures.cmake found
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

// Whether this build, and so every child it built, carries a sanitizer's
// runtime, which some environments a test makes cannot hold.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_sanitized = true;
#else
inline constexpr bool address_sanitized = false;
#endif
#else
inline constexpr bool address_sanitized = false;
#endif
#ifdef SUPPORT_THREAD_SANITIZER
inline constexpr bool thread_sanitized = true;
#else
inline constexpr bool thread_sanitized = false;
#endif
