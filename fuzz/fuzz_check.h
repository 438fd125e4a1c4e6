// A failed property is a finding: report it and abort, so that libFuzzer
// keeps the input and a replay run fails.
#ifndef CORVEX_FUZZ_CHECK_H
#define CORVEX_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: property violated: %s\n", __FILE__, __LINE__, what); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

#endif
