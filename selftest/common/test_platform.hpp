#pragma once

// Whether the self-tests were built for Windows, for the few cases that differ
// by platform, picked with a plain `if`: the build sets SELFTEST_WINDOWS to 1 or 0.
inline constexpr bool built_for_windows = SELFTEST_WINDOWS != 0;
