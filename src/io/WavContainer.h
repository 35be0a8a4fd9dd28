#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Checks a delivered WAV's RIFF/RF64 structure before it is decoded: a data
    chunk must exist, be non-empty and lie wholly inside the file, and no chunk
    on the way to it may claim more bytes than remain. Catches a truncated
    write that a decoder would silently pad with zeros. */
class WavContainer
{
public:
    static bool hasCompleteDataChunk (const juce::File& file);
};
} // namespace lathewise
