#pragma once

#include <cstddef>

namespace kelpwire::test
{
// Counts heap allocations made on the calling thread while a scope is alive.
// malloc, calloc, realloc, the aligned allocators and (through them) every
// operator new are interposed for the whole test executable; only threads
// inside an AllocationScope are counted.
//
//     AllocationScope scope;             // this thread is now "the audio thread"
//     processor.processBlock (...);
//     EXPECT_EQ (scope.count(), 0u);
//
// Under a sanitizer the sanitizer owns malloc, the interposer is left out and
// `allocationCountingAvailable()` is false; tests should then GTEST_SKIP.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    // Allocations on this thread since the scope began.
    std::size_t count() const;

private:
    std::size_t start;
    bool outer;
};

bool allocationCountingAvailable();
} // namespace kelpwire::test

// Skips the current test when allocations cannot be counted in this build.
#define KELPWIRE_REQUIRE_ALLOCATION_COUNTER()                                            \
    do                                                                                   \
    {                                                                                    \
        if (! ::kelpwire::test::allocationCountingAvailable())                           \
            GTEST_SKIP() << "allocation counting is not available under sanitizers";     \
    } while (false)
