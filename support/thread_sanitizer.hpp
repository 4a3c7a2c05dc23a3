#pragma once

// SUPPORT_THREAD_SANITIZER is defined when this file is built under
// ThreadSanitizer, by GCC (which says so with __SANITIZE_THREAD__) or clang
// (which says so through __has_feature). Code that the sanitizer cannot
// follow keeps to a slower way under it.

#if defined(__SANITIZE_THREAD__)
#define SUPPORT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SUPPORT_THREAD_SANITIZER 1
#endif
#endif
