// Whether the test is built with a sanitizer, whose runtime changes what a
// resource limit leaves to the code under test.
#ifndef CORVEX_TESTS_SANITIZERS_H
#define CORVEX_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CVX_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CVX_TEST_UNDER_SANITIZER 1
#endif
#endif

#endif
