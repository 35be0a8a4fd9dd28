#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The counter is what the no-allocation checks of every stage rest on, so it
// must itself see an allocation.
TEST (AllocationCounter, SeesHeapAllocations)
{
    lathewise::test::AllocationCounter counter;
    auto v = std::make_unique<std::vector<int>> (100);
    EXPECT_GE (counter.count(), 2u);
}
