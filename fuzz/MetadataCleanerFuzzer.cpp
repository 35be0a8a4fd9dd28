// libFuzzer target: arbitrary text through the metadata cleaning rules.
#include "FuzzEntryPoints.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using lathewise::test::FuzzEntryPoints;
    FuzzEntryPoints::abortIfBroken (FuzzEntryPoints::metadataCleaner (data, size));
    return 0;
}
