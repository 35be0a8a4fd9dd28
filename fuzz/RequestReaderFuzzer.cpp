// libFuzzer target: arbitrary bytes as a mastering request file.
#include "FuzzEntryPoints.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using lathewise::test::FuzzEntryPoints;
    FuzzEntryPoints::abortIfBroken (FuzzEntryPoints::requestReader (data, size));
    return 0;
}
