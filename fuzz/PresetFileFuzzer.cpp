// libFuzzer target: arbitrary bytes as a user preset file.
#include "FuzzEntryPoints.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using lathewise::test::FuzzEntryPoints;
    FuzzEntryPoints::abortIfBroken (FuzzEntryPoints::presetFile (data, size));
    return 0;
}
