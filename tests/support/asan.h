// TESSA_UNDER_ASAN is defined when the tests, and so the programs built with
// them, run under AddressSanitizer: g++ announces it with __SANITIZE_ADDRESS__,
// clang through __has_feature. Its shadow memory reserves terabytes of
// address space, and its checks make every byte slower, so tests that cap a
// child's address space or stream gigabytes ask for it.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TESSA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSA_UNDER_ASAN 1
#endif
#endif
