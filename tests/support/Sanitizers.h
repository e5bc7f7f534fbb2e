// TQTEST_SANITIZED is defined in builds with AddressSanitizer or
// ThreadSanitizer. Their allocators reserve far more address space than a
// lowered RLIMIT_AS leaves, report a failed allocation instead of returning
// null, and cannot be replaced by a test's own.
#ifndef TQINDEX_TESTS_SUPPORT_SANITIZERS_H
#define TQINDEX_TESTS_SUPPORT_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQTEST_SANITIZED 1
#endif
#endif

#endif  // TQINDEX_TESTS_SUPPORT_SANITIZERS_H
