// Memory that runs out at a chosen allocation. Linked into a test program,
// support/fail_allocations.cpp replaces the global operator new (its nothrow
// forms too; the aligned ones stay the runtime's), which the library's and
// the host's allocations reach too.
#ifndef CORVEX_TESTS_FAIL_ALLOCATIONS_H
#define CORVEX_TESTS_FAIL_ALLOCATIONS_H

#include <cstddef>

namespace cvxtest {

// From now on, on this thread, the allocation after `allowed` more fails
// with std::bad_alloc; the ones after it succeed again.
void fail_allocation_after(std::size_t allowed);
// Whether the chosen allocation was reached, and stops waiting for it.
bool allocation_failed();

} // namespace cvxtest

#endif
