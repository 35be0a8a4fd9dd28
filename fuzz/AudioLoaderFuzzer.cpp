// libFuzzer target: arbitrary bytes as a music file of a type picked by the first byte.
#include "FuzzEntryPoints.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using lathewise::test::FuzzEntryPoints;
    FuzzEntryPoints::abortIfBroken (FuzzEntryPoints::audioLoader (data, size));
    return 0;
}
