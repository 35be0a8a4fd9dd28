#include "AlbumMatcher.h"

#include "metering/ProgrammeLoudness.h"
#include "render/BlockRenderer.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
using Matcher = LoudnessMatcher;

/** One pass over every track with each track's settings as given (gainDb as
    the loudness-match gain): the album's programme loudness, each track's
    loudness and true peak. */
struct AlbumPass
{
    float programmeLufs = -70.0f;
    std::vector<RenderStats> tracks;
};

bool runPass (const std::vector<AlbumMatcher::Track>& tracks, float gainDb, bool measuring, AlbumPass& pass,
              const CancelFunction& cancel, const ProgressFunction& progress, int passIndex, int passCount)
{
    ProgrammeLoudness programme;
    StreamingMeterProcessor::Histogram blocks;
    pass.tracks.assign (tracks.size(), {});
    const auto readings = measuring ? StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak
                                    : static_cast<unsigned> (StreamingMeterProcessor::kIntegrated);
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        auto settings = tracks[t].settings;
        settings.normalizeActive = true;
        settings.normalizeGainDb = gainDb;
        // The measuring pass runs without the true-peak target, as a single
        // track's does: its true peak is the master's without the gain.
        if (measuring)
            settings.useTruePeak = false;
        const auto share = [&progress, passIndex, passCount, t, count = tracks.size()] (float x)
        {
            if (progress)
                progress ((static_cast<float> (passIndex) + (static_cast<float> (t) + x) / static_cast<float> (count))
                          / static_cast<float> (passCount));
        };
        if (! BlockRenderer::process (*tracks[t].source, tracks[t].sampleRate, settings, pass.tracks[t], {}, share,
                                      cancel, nullptr, readings, &blocks))
            return false;
        programme.add (blocks);
    }
    pass.programmeLufs = programme.integratedLufs();
    return true;
}

/** The largest gain the headroom rule allows the album: the least any track allows. */
float albumHeadroom (const std::vector<AlbumMatcher::Track>& tracks, const AlbumPass& measured)
{
    float headroom = Matcher::kHeadroomWithoutTruePeakDb;
    for (size_t t = 0; t < tracks.size(); ++t)
        if (tracks[t].settings.useTruePeak)
            headroom = std::min (headroom, tracks[t].settings.ceilingDb + Matcher::kLoudnessHeadroomAboveCeilingDb
                                               - measured.tracks[t].measured.truePeak);
    return headroom;
}

std::vector<float> loudnessOf (const AlbumPass& pass)
{
    std::vector<float> lufs;
    for (const auto& track : pass.tracks)
        lufs.push_back (track.measured.lufs);
    return lufs;
}
} // namespace

bool AlbumMatcher::match (std::vector<Track>& tracks, float targetLufs, Outcome& outcome, juce::String& error,
                          const CancelFunction& cancel, const ProgressFunction& progress)
{
    outcome = {};
    if (tracks.empty())
    {
        error = Matcher::kNoAudioForLoudnessMessage;
        return false;
    }
    const int passCount = 1 + Matcher::kLoudnessVerificationPasses;
    const auto failed = [&error, &cancel] (const char* message)
    {
        error = (cancel && cancel()) ? Matcher::kLoudnessCancelledMessage : message;
        return false;
    };

    AlbumPass pass;
    if (! runPass (tracks, 0.0f, true, pass, cancel, progress, 0, passCount))
        return failed (Matcher::kLoudnessAnalysisFailedMessage);
    outcome.unmatchedLufs = pass.programmeLufs;
    outcome.unmatchedTrackLufs = loudnessOf (pass);
    const float bound = albumHeadroom (tracks, pass) + Matcher::kHeadroomSlackDb;
    const Stop atBound = bound < Matcher::kMaxNormalizeGainDb ? Stop::HeadroomBound : Stop::GainLimit;

    float gain = std::clamp (std::min (targetLufs - pass.programmeLufs, bound), -Matcher::kMaxNormalizeGainDb,
                             Matcher::kMaxNormalizeGainDb);
    outcome.stop = Stop::PassesExhausted;
    for (int verification = 1; verification <= Matcher::kLoudnessVerificationPasses; ++verification)
    {
        if (! runPass (tracks, gain, false, pass, cancel, progress, verification, passCount))
            return failed (Matcher::kLoudnessVerificationFailedMessage);
        outcome.gainDb = gain;
        outcome.matchedLufs = pass.programmeLufs;
        outcome.matchedTrackLufs = loudnessOf (pass);
        const float missing = targetLufs - pass.programmeLufs;
        if (std::abs (missing) <= Matcher::kLoudnessToleranceLu)
        {
            outcome.stop = Stop::Reached;
            break;
        }
        const float candidate = gain + missing;
        if (candidate > bound)
        {
            outcome.stop = atBound;
            break;
        }
        gain = std::clamp (candidate, -Matcher::kMaxNormalizeGainDb, Matcher::kMaxNormalizeGainDb);
        if (gain != candidate)
        {
            outcome.stop = Stop::GainLimit;
            break;
        }
    }
    if (outcome.stop != Stop::Reached && ! (outcome.matchedLufs > LoudnessAnalyzer::kNoLoudnessLufs))
        outcome.stop = Stop::Silent;
    for (auto& track : tracks)
    {
        track.settings.normalizeActive = true;
        track.settings.normalizeGainDb = outcome.gainDb;
    }
    if (progress)
        progress (1.0f);
    return true;
}
} // namespace lathewise
