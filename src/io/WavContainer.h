#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Checks a delivered WAV's RIFF/RF64 structure before it is decoded: exactly
    one data chunk must exist, be non-empty, lie wholly inside the file and
    hold whole frames of the format chunk's sample size (at least one bit, its
    valid bits within the container), and no chunk may claim more bytes than
    remain. Catches a truncated write that a decoder would silently pad with
    zeros, and audio a reader would drop. */
class WavContainer
{
public:
    static bool hasCompleteDataChunk (const juce::File& file);
};
} // namespace lathewise
