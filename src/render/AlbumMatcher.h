#pragma once

#include "core/ProgressAndCancel.h"
#include "render/LoudnessMatcher.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace lathewise
{
/** Album loudness: one loudness-match gain for every track of an album, the
    gain that brings the album's programme loudness (every track's rendered
    400 ms blocks gated together) to the target, so that the tracks keep their
    loudness relative to each other (a ballad stays quieter than the single).
    A measuring pass of every track without the gain, then up to
    LoudnessMatcher::kLoudnessVerificationPasses verification passes of the
    whole album with it, under the same headroom rule as a single track's,
    held by the track with the least headroom. Each track keeps its own
    settings, chain, limiter and ceiling. */
class AlbumMatcher
{
public:
    using Stop = LoudnessMatcher::Stop;

    /** One track: its source at its rate and its settings (match turns
        normalizeActive on and sets normalizeGainDb to the album's gain). */
    struct Track
    {
        const juce::AudioBuffer<float>* source = nullptr;
        double sampleRate = 44100.0;
        ParameterState settings;
    };

    struct Outcome
    {
        float gainDb = 0.0f;
        Stop stop = Stop::Reached;
        /** The album's programme loudness without the gain and with it (the last pass), LUFS. */
        float unmatchedLufs = -70.0f;
        float matchedLufs = -70.0f;
        /** Each track's integrated loudness without and with the gain, LUFS. */
        std::vector<float> unmatchedTrackLufs;
        std::vector<float> matchedTrackLufs;
    };

    /** Finds the album's gain for targetLufs and stores it in every track's
        settings. False on a cancel or a pass that could not run, with error
        holding LoudnessMatcher's message. progress runs 0 to 1 over all passes. */
    static bool match (std::vector<Track>& tracks, float targetLufs, Outcome& outcome, juce::String& error,
                       const CancelFunction& cancel, const ProgressFunction& progress);
};
} // namespace lathewise
