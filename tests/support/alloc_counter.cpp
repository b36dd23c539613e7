/*
 * Counts the heap allocations a thread makes while an AllocationScope is alive on it. With glibc
 * and no sanitizer, replacements for the malloc family note each call and pass it on to the
 * __libc_ functions. In other builds nothing is replaced, so counts stay at zero and
 * allocationCountingAvailable tells callers so.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Plain thread-locals of a trivial type in the executable: reading them never
// allocates, so the interposed allocator can consult them safely.
thread_local bool countingThisThread = false;
// This total is never reset. Each scope subtracts the value it started from, which lets scopes
// nest.
thread_local std::size_t allocationsThisThread = 0;

inline void noteAllocation() noexcept
{
    if (countingThisThread)
        ++allocationsThisThread;
}
} // namespace

#if ! defined(KELPWIRE_SANITIZED) && defined(__GLIBC__)

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    // A power of two shares no bits with the number below it: 32 & 31 is 0, but 24 & 23 is 16 and
    // is refused.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free (void* p) { __libc_free (p); }
}

namespace kelpwire::test
{
bool allocationCountingAvailable() { return true; }
} // namespace kelpwire::test

#else

namespace kelpwire::test
{
bool allocationCountingAvailable() { return false; }
} // namespace kelpwire::test

#endif

namespace kelpwire::test
{
AllocationScope::AllocationScope()
    : start (allocationsThisThread), outer (! countingThisThread)
{
    countingThisThread = true;
}

AllocationScope::~AllocationScope()
{
    // Only the scope that switched counting on switches it off, so an inner scope's end leaves the
    // outer one counting.
    if (outer)
        countingThisThread = false;
}

std::size_t AllocationScope::count() const { return allocationsThisThread - start; }
} // namespace kelpwire::test
