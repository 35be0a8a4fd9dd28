#pragma once

#include <cstddef>

namespace lathewise::test
{
/** Counts heap allocations made on this thread while alive. A test binary that
    uses it links the replacement global operator new from AllocationCounter.cpp. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t count() const;

private:
    std::size_t start;
};
} // namespace lathewise::test
