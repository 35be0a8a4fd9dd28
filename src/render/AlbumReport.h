#pragma once

#include "core/EngineVersion.h"
#include "render/LoudnessMatcher.h"

#include <juce_core/juce_core.h>

#include <limits>
#include <vector>

namespace lathewise
{
/** The plain-text report of an album beside its first track: the album's
    loudness and how it was matched, then one row per track, every figure
    read from each track's decoded first delivery. */
class AlbumReport
{
public:
    static constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

    struct Track
    {
        juce::String title;
        juce::String fileName;
        float lufs = -70.0f;
        float loudnessRangeLu = 0.0f;
        float truePeak = -100.0f;
        float gainDb = 0.0f;
        /** The track's loudness without the album's gain (album loudness only). */
        float beforeLufs = kNone;
    };

    struct Values
    {
        juce::String albumTitle;
        juce::String artist;
        /** One gain for the whole album (true) or each track matched on its own. */
        bool albumLoudness = true;
        bool matched = true; // loudness matching on
        bool gapless = false;
        float targetLufs = -14.0f;
        float albumGainDb = kNone;
        LoudnessMatcher::Stop stop = LoudnessMatcher::Stop::Reached;
        float beforeLufs = kNone;
        float afterLufs = -70.0f;
        std::vector<Track> tracks;
        juce::Time date;
        juce::String version = EngineVersion::text();
    };

    /** The largest less the smallest loudness of the tracks that have one, LU;
        kNone for fewer than one such track. */
    static float spreadOf (const std::vector<float>& lufs);

    /** The report's text with "\n" line ends (every line, the last included). */
    static juce::String build (const Values& values);
};
} // namespace lathewise
