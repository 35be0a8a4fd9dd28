#pragma once

#include "metering/ProgrammeLoudness.h"
#include "metering/StreamingMeterProcessor.h"
#include "render/LoudnessMatcher.h"
#include "settings/ParameterState.h"

#include <vector>

namespace lathewise
{
/** Album loudness: one loudness-match gain for a whole album, the gain that
    brings the album's programme loudness (every track's 400 ms blocks gated
    together) to the target, so that the tracks keep their loudness relative
    to each other (a ballad stays as far below the single as the chain left
    it). Each track is measured once without the gain (LoudnessMatcher's
    measuring pass); the gain follows from those readings under the same
    headroom rule as a single track's, held by the track with the least
    headroom. Each track is then matched on its own to its loudness without
    the gain plus the album's gain: its own closed loop makes up what its
    limiter takes from it, so every track lands where one clean gain would
    put it and the album where its target asks. */
class AlbumMatcher
{
public:
    using Stop = LoudnessMatcher::Stop;

    /** The album's gain, and what chose it. */
    struct Gain
    {
        float gainDb = 0.0f;
        /** Reached when the target's gain is within the bounds; HeadroomBound
            or GainLimit when one of them set it; Silent for an album with no
            gated block. */
        Stop stop = Stop::Reached;
        /** The album's programme loudness without the gain, LUFS. */
        float unmatchedLufs = -70.0f;
    };

    explicit AlbumMatcher (size_t trackCount) : tracks (trackCount) {}

    /** Adds the measuring pass of track (numbered from 0, in any order): its
        blocks, its integrated loudness and true peak without the gain, and
        the settings it renders with (its ceiling and true-peak target). */
    void add (size_t track, const StreamingMeterProcessor::Histogram& blocks, float unmatchedLufs,
              float unmatchedTruePeak, const ParameterState& settings);

    /** The gain that meets targetLufs, within every track's headroom and the
        loudness-match gain's limits. */
    Gain gainFor (float targetLufs) const;

    /** The loudness track's own matching aims at: where the album's gain
        puts it. A silent track has none and takes the album's target. */
    float trackTarget (size_t track, const Gain& gain, float targetLufs) const;

private:
    struct Track
    {
        float lufs = -70.0f;
        float headroomDb = LoudnessMatcher::kHeadroomWithoutTruePeakDb;
    };

    ProgrammeLoudness programme;
    std::vector<Track> tracks;
};
} // namespace lathewise
