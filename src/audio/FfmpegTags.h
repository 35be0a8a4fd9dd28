#pragma once

#include <juce_core/juce_core.h>

struct AVDictionary;

namespace lathewise
{
/** The tags a container or stream carries, as the reader reports them. */
struct FfmpegTags
{
    /** Adds tags to pairs under their reported keys (the six usual ones in
        lower case), bounded as every tag is; a key already in pairs stays. */
    static void addTo (const AVDictionary* tags, juce::StringPairArray& pairs);
};
} // namespace lathewise
