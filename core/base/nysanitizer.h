// Whether the build carries the address checker.  gcc announces it with
// __SANITIZE_ADDRESS__, clang (before version 16) only through
// __has_feature; code that pools memory or that must not exit under the
// leak checker tests NY_ADDRESS_CHECKED instead of either.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define NY_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NY_ADDRESS_CHECKED 1
#endif
#endif

// The same for the thread checker: gcc's __SANITIZE_THREAD__, clang's
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define NY_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NY_THREAD_CHECKED 1
#endif
#endif
