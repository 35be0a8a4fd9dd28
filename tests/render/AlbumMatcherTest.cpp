#include "render/AlbumMatcher.h"

#include "NoiseSignals.h"
#include "ReferenceLoudness.h"
#include "render/BlockRenderer.h"

#include <gtest/gtest.h>

#include <vector>

using lathewise::AlbumMatcher;
using lathewise::BlockRenderer;
using lathewise::ParameterState;
using lathewise::RenderStats;

namespace
{
/** Every track rendered as the album's settings say. */
std::vector<juce::AudioBuffer<float>> rendered (const std::vector<AlbumMatcher::Track>& tracks)
{
    std::vector<juce::AudioBuffer<float>> masters (tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        RenderStats stats;
        EXPECT_TRUE (BlockRenderer::renderToBuffer (*tracks[t].source, tracks[t].sampleRate, tracks[t].settings,
                                                    masters[t], stats, {}, {}));
    }
    return masters;
}

/** The streams' programme loudness and each one's own, by libebur128. */
struct Measured
{
    double programme = 0.0;
    std::vector<double> tracks;
};

Measured measuredByLibebur128 (const std::vector<juce::AudioBuffer<float>>& audio, const std::vector<double>& rates)
{
    Measured measured;
    std::vector<lathewise::test::Programme> streams;
    for (size_t t = 0; t < audio.size(); ++t)
    {
        streams.push_back ({&audio[t], rates[t]});
        measured.tracks.push_back (lathewise::test::measureWithLibebur128 (audio[t], rates[t]).integratedLufs);
    }
    measured.programme = lathewise::test::programmeLoudnessWithLibebur128 (streams);
    return measured;
}
} // namespace

TEST (AlbumMatcher, OneGainMeetsTheAlbumsTargetAndKeepsTheTracksApart)
{
    // A single, a ballad 8 dB below it (at another rate) and a short quiet
    // interlude: the album meets its target as libebur128 gates it, and each
    // track keeps its distance to the others.
    const std::vector<juce::AudioBuffer<float>> sources{
        lathewise::test::makeWhiteNoise (2, 44100 * 12, 0.2, 1),
        lathewise::test::makeWhiteNoise (2, 48000 * 15, 0.2 * 0.4, 2),
        lathewise::test::makeWhiteNoise (2, 44100 * 5, 0.2 * 0.2, 3),
    };
    const std::vector<double> rates{44100.0, 48000.0, 44100.0};
    std::vector<AlbumMatcher::Track> tracks;
    for (size_t t = 0; t < sources.size(); ++t)
        tracks.push_back ({&sources[t], rates[t], ParameterState()});

    const float target = -16.0f;
    AlbumMatcher::Outcome outcome;
    juce::String error;
    ASSERT_TRUE (AlbumMatcher::match (tracks, target, outcome, error, {}, {})) << error;
    EXPECT_EQ (outcome.stop, AlbumMatcher::Stop::Reached);
    for (const auto& track : tracks)
    {
        EXPECT_TRUE (track.settings.normalizeActive);
        EXPECT_EQ (track.settings.normalizeGainDb, outcome.gainDb) << "one gain for every track";
    }

    const auto before = measuredByLibebur128 (sources, rates);
    const auto after = measuredByLibebur128 (rendered (tracks), rates);
    EXPECT_NEAR (after.programme, target, 0.2);
    for (size_t t = 1; t < tracks.size(); ++t)
        EXPECT_NEAR (after.tracks[t] - after.tracks[0], before.tracks[t] - before.tracks[0], 0.3)
            << "track " << t + 1 << " against the first";
    EXPECT_NEAR (outcome.matchedLufs, after.programme, 0.05);
    EXPECT_LT (outcome.matchedTrackLufs[1], outcome.matchedTrackLufs[0] - 7.0f);
}

TEST (AlbumMatcher, TheTrackWithTheLeastHeadroomHoldsTheAlbumsGain)
{
    // The first track is quiet but for a full-scale click every second: with
    // a ceiling of -1 dBTP the album's gain may lift those clicks at most
    // 3 dB over it (2 dB over full scale), however quiet the album.
    auto clicks = lathewise::test::makeWhiteNoise (2, 44100 * 10, 0.05, 4);
    for (int i = 0; i < clicks.getNumSamples(); i += 44100)
        for (int ch = 0; ch < 2; ++ch)
            clicks.setSample (ch, i, 1.0f);
    const auto quiet = lathewise::test::makeWhiteNoise (2, 44100 * 10, 0.05, 5);
    std::vector<AlbumMatcher::Track> tracks{{&clicks, 44100.0, ParameterState()}, {&quiet, 44100.0, ParameterState()}};
    AlbumMatcher::Outcome outcome;
    juce::String error;
    ASSERT_TRUE (AlbumMatcher::match (tracks, -14.0f, outcome, error, {}, {})) << error;
    EXPECT_EQ (outcome.stop, AlbumMatcher::Stop::HeadroomBound);
    // (Measured without the gain, the limiter holds the clicks at 0 dBTP or a
    // little under: the gain stops 2 dB above that reading.)
    EXPECT_GE (outcome.gainDb, 2.0f - 0.01f);
    EXPECT_LE (outcome.gainDb, 2.5f);
    EXPECT_LT (outcome.matchedLufs, -14.5f);

    // An album of silence has nothing to match.
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    silence.clear();
    std::vector<AlbumMatcher::Track> silent{{&silence, 44100.0, ParameterState()}};
    ASSERT_TRUE (AlbumMatcher::match (silent, -14.0f, outcome, error, {}, {})) << error;
    EXPECT_EQ (outcome.stop, AlbumMatcher::Stop::Silent);

    // A cancel ends it with matching's own message.
    EXPECT_FALSE (AlbumMatcher::match (tracks, -14.0f, outcome, error, [] { return true; }, {}));
    EXPECT_EQ (error, lathewise::LoudnessMatcher::kLoudnessCancelledMessage);
}
