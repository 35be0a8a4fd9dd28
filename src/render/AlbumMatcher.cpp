#include "AlbumMatcher.h"

#include "metering/LoudnessAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
using Matcher = LoudnessMatcher;

void AlbumMatcher::add (size_t index, const StreamingMeterProcessor::Histogram& blocks, float unmatchedLufs,
                        float unmatchedTruePeak, const ParameterState& settings)
{
    programme.add (blocks);
    auto& track = tracks.at (index);
    track.lufs = unmatchedLufs;
    // The rule a single track's matching applies: its unnormalised true peak
    // plus the gain stays at most 3 dB above its ceiling.
    if (settings.useTruePeak && std::isfinite (unmatchedTruePeak))
        track.headroomDb = settings.ceilingDb + Matcher::kLoudnessHeadroomAboveCeilingDb - unmatchedTruePeak;
}

AlbumMatcher::Gain AlbumMatcher::gainFor (float targetLufs) const
{
    Gain gain;
    gain.unmatchedLufs = programme.integratedLufs();
    if (! (gain.unmatchedLufs > LoudnessAnalyzer::kNoLoudnessLufs))
    {
        gain.unmatchedLufs = LoudnessAnalyzer::kNoLoudnessLufs;
        gain.stop = Stop::Silent;
        return gain;
    }
    float bound = Matcher::kHeadroomWithoutTruePeakDb;
    for (const auto& track : tracks)
        if (track.lufs > LoudnessAnalyzer::kNoLoudnessLufs)
            bound = std::min (bound, track.headroomDb);

    const float wanted = targetLufs - gain.unmatchedLufs;
    gain.gainDb = wanted;
    if (wanted > bound + Matcher::kHeadroomSlackDb)
    {
        gain.gainDb = bound;
        gain.stop = bound < Matcher::kMaxNormalizeGainDb ? Stop::HeadroomBound : Stop::GainLimit;
    }
    if (std::abs (gain.gainDb) > Matcher::kMaxNormalizeGainDb)
    {
        gain.gainDb = std::clamp (gain.gainDb, -Matcher::kMaxNormalizeGainDb, Matcher::kMaxNormalizeGainDb);
        gain.stop = Stop::GainLimit;
    }
    return gain;
}

float AlbumMatcher::trackTarget (size_t track, const Gain& gain, float targetLufs) const
{
    const auto lufs = tracks.at (track).lufs;
    if (gain.stop == Stop::Silent || ! (lufs > LoudnessAnalyzer::kNoLoudnessLufs))
        return targetLufs;
    return lufs + gain.gainDb;
}
} // namespace lathewise
