/*
 * Replaces global operator new and delete with malloc and free, adding to a per-thread total while
 * a counter is alive on that thread.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local std::size_t allocations = 0;
// A depth rather than a flag, so an inner counter's end doesn't stop the outer one.
thread_local int counting = 0;

void* countedAlloc (std::size_t size)
{
    if (counting > 0)
        ++allocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return countedAlloc (size);
}
void* operator new[] (std::size_t size)
{
    return countedAlloc (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

namespace lathewise::test
{
AllocationCounter::AllocationCounter() : start (allocations)
{
    ++counting;
}
AllocationCounter::~AllocationCounter()
{
    --counting;
}
std::size_t AllocationCounter::count() const
{
    return allocations - start;
}
} // namespace lathewise::test
