/*
 * Replaces the global allocation operators with ones over malloc and free, so that one chosen
 * allocation can be made to fail. The forms of new meet in allocate(), which counts down the state
 * that fail_allocation_after() sets and allocation_failed() reads.
 */
#include "fail_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Kept per thread, so that allocations on other threads neither use up the count nor fail.
thread_local bool armed = false;
thread_local bool failed = false;
thread_local std::size_t left = 0;

void *allocate(std::size_t size)
{
    if (armed) {
        // With `allowed` at 2, two allocations bring `left` to 0 and the third throws; disarming
        // first lets later ones through.
        if (left == 0) {
            armed = false;
            failed = true;
            throw std::bad_alloc();
        }
        --left;
    }
    // malloc(0) may return null, which operator new must not.
    if (void *memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

} // namespace

namespace cvxtest {

void fail_allocation_after(std::size_t allowed)
{
    left = allowed;
    failed = false;
    armed = true;
}

bool allocation_failed()
{
    armed = false;
    return failed;
}

} // namespace cvxtest

void *operator new(std::size_t size)
{
    return allocate(size);
}

void *operator new[](std::size_t size)
{
    return allocate(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}

void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void *memory, std::size_t) noexcept
{
    std::free(memory);
}
