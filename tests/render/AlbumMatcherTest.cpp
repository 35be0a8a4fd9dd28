#include "render/AlbumMatcher.h"

#include "NoiseSignals.h"
#include "ReferenceLoudness.h"
#include "render/BlockRenderer.h"

#include <gtest/gtest.h>

#include <vector>

using lathewise::AlbumMatcher;
using lathewise::BlockRenderer;
using lathewise::LoudnessMatcher;
using lathewise::ParameterState;
using lathewise::RenderStats;

namespace
{
struct Track
{
    const juce::AudioBuffer<float>* source = nullptr;
    double rate = 44100.0;
    ParameterState settings;
};

/** Every track's measuring pass, added in order. */
AlbumMatcher measured (const std::vector<Track>& tracks)
{
    AlbumMatcher album (tracks.size());
    // Added last to first: the order tracks finish in does not matter.
    for (size_t t = tracks.size(); t-- > 0;)
    {
        const auto& track = tracks[t];
        RenderStats stats;
        lathewise::StreamingMeterProcessor::Histogram blocks;
        EXPECT_TRUE (
            LoudnessMatcher::measure (*track.source, track.rate, track.settings, nullptr, stats, &blocks, {}, {}));
        album.add (t, blocks, stats.measured.lufs, stats.measured.truePeak, track.settings);
    }
    return album;
}

/** Each track matched on its own to the loudness the album's gain gives it, then rendered. */
std::vector<juce::AudioBuffer<float>> mastered (std::vector<Track> tracks, const AlbumMatcher& album,
                                                const AlbumMatcher::Gain& gain, float target)
{
    std::vector<juce::AudioBuffer<float>> masters (tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        auto& settings = tracks[t].settings;
        settings.normalizeActive = true;
        settings.targetLufs = album.trackTarget (t, gain, target);
        juce::String error;
        EXPECT_TRUE (LoudnessMatcher::resolve (*tracks[t].source, tracks[t].rate, settings, error, {}, {}, nullptr))
            << error;
        RenderStats stats;
        EXPECT_TRUE (
            BlockRenderer::renderToBuffer (*tracks[t].source, tracks[t].rate, settings, masters[t], stats, {}, {}));
    }
    return masters;
}

/** Every track rendered without the gain. */
std::vector<juce::AudioBuffer<float>> unmatched (const std::vector<Track>& tracks)
{
    std::vector<juce::AudioBuffer<float>> masters (tracks.size());
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        auto settings = tracks[t].settings;
        settings.normalizeActive = false;
        RenderStats stats;
        EXPECT_TRUE (
            BlockRenderer::renderToBuffer (*tracks[t].source, tracks[t].rate, settings, masters[t], stats, {}, {}));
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
    // track keeps its distance to the others as the chain left them.
    const std::vector<juce::AudioBuffer<float>> sources{
        lathewise::test::makeWhiteNoise (2, 44100 * 12, 0.2, 1),
        lathewise::test::makeWhiteNoise (2, 48000 * 15, 0.2 * 0.4, 2),
        lathewise::test::makeWhiteNoise (2, 44100 * 5, 0.2 * 0.2, 3),
    };
    const std::vector<double> rates{44100.0, 48000.0, 44100.0};
    std::vector<Track> tracks;
    for (size_t t = 0; t < sources.size(); ++t)
        tracks.push_back ({&sources[t], rates[t], ParameterState()});

    const float target = -16.0f;
    const auto album = measured (tracks);
    const auto gain = album.gainFor (target);
    EXPECT_EQ (gain.stop, AlbumMatcher::Stop::Reached);

    const auto before = measuredByLibebur128 (unmatched (tracks), rates);
    const auto after = measuredByLibebur128 (mastered (tracks, album, gain, target), rates);
    EXPECT_NEAR (gain.unmatchedLufs, before.programme, 0.05);
    EXPECT_NEAR (after.programme, target, 0.2);
    for (size_t t = 1; t < tracks.size(); ++t)
        EXPECT_NEAR (after.tracks[t] - after.tracks[0], before.tracks[t] - before.tracks[0], 0.3)
            << "track " << t + 1 << " against the first";
    EXPECT_LT (after.tracks[1], after.tracks[0] - 7.0);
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
    std::vector<Track> tracks{{&clicks, 44100.0, ParameterState()}, {&quiet, 44100.0, ParameterState()}};
    const auto album = measured (tracks);
    const auto gain = album.gainFor (-14.0f);
    EXPECT_EQ (gain.stop, AlbumMatcher::Stop::HeadroomBound);
    // (Measured without the gain, the limiter holds the clicks at 0 dBTP or a
    // little under: the gain stops 2 dB above that reading.)
    EXPECT_GE (gain.gainDb, 2.0f - 0.01f);
    EXPECT_LE (gain.gainDb, 2.5f);
    EXPECT_LT (gain.unmatchedLufs + gain.gainDb, -14.5f);
    // Each track aims at its own loudness lifted by the album's gain.
    const auto again = measured ({tracks[1]});
    EXPECT_NEAR (album.trackTarget (1, gain, -14.0f) - gain.gainDb, again.gainFor (-14.0f).unmatchedLufs, 0.05);

    // With the true-peak target off only the gain's own limit binds.
    auto free = tracks;
    for (auto& track : free)
        track.settings.useTruePeak = false;
    EXPECT_EQ (measured (free).gainFor (-14.0f).stop, AlbumMatcher::Stop::Reached);

    // An album of silence has nothing to match; a silent track takes the album's target.
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    silence.clear();
    const auto silent = measured ({{&silence, 44100.0, ParameterState()}});
    EXPECT_EQ (silent.gainFor (-14.0f).stop, AlbumMatcher::Stop::Silent);
    const auto withSilence = measured ({tracks[1], {&silence, 44100.0, ParameterState()}});
    EXPECT_EQ (withSilence.trackTarget (1, withSilence.gainFor (-14.0f), -14.0f), -14.0f);

    // Past the loudness-match gain's +-24 dB the gain stops at its limit.
    auto faint = lathewise::test::makeWhiteNoise (2, 44100 * 5, 0.0005, 6);
    std::vector<Track> faintAlbum{{&faint, 44100.0, ParameterState()}};
    faintAlbum[0].settings.useTruePeak = false;
    const auto limited = measured (faintAlbum).gainFor (-5.0f);
    EXPECT_EQ (limited.stop, AlbumMatcher::Stop::GainLimit);
    EXPECT_EQ (limited.gainDb, LoudnessMatcher::kMaxNormalizeGainDb);
}

TEST (AlbumMatcher, ATracksMeasuringPassStandsForItsOwnMatchingsFirstPass)
{
    // The album's measuring pass, handed to the track's matching, gives the
    // very gain and outcome the matching finds with a measuring pass of its own.
    const auto source = lathewise::test::makeWhiteNoise (2, 44100 * 6, 0.3, 7);
    ParameterState atAlbum;
    atAlbum.targetLufs = -14.0f;
    RenderStats measured;
    ASSERT_TRUE (LoudnessMatcher::measure (source, 44100.0, atAlbum, nullptr, measured, nullptr, {}, {}));

    auto own = atAlbum;
    own.normalizeActive = true;
    own.targetLufs = -11.5f;
    auto handed = own;
    LoudnessMatcher::Outcome ownOutcome, handedOutcome;
    juce::String error;
    ASSERT_TRUE (LoudnessMatcher::resolve (source, 44100.0, own, error, {}, {}, nullptr, &ownOutcome)) << error;
    ASSERT_TRUE (
        LoudnessMatcher::resolve (source, 44100.0, handed, error, {}, {}, nullptr, &handedOutcome, {}, &measured))
        << error;
    EXPECT_EQ (handed.normalizeGainDb, own.normalizeGainDb);
    EXPECT_EQ (handedOutcome.stop, ownOutcome.stop);
    EXPECT_EQ (handedOutcome.headroomDb, ownOutcome.headroomDb);
    EXPECT_EQ (handedOutcome.lastPass.measured.lufs, ownOutcome.lastPass.measured.lufs);

    // Which settings share a measuring pass: those it sets aside or never reads.
    struct Change
    {
        const char* name;
        void (*apply) (ParameterState&);
        bool same;
    };
    const Change changes[] = {
        {"the target", [] (ParameterState& s) { s.targetLufs = -9.0f; }, true},
        {"the ceiling", [] (ParameterState& s) { s.ceilingDb = -3.0f; }, true},
        {"the gain", [] (ParameterState& s) { s.normalizeGainDb = 4.0f; }, true},
        {"matching on", [] (ParameterState& s) { s.normalizeActive = true; }, true},
        {"the true-peak target off", [] (ParameterState& s) { s.useTruePeak = false; }, true},
        {"the drive", [] (ParameterState& s) { s.masterVolDb = 3.0f; }, false},
        {"the emergency ceiling", [] (ParameterState& s) { s.emergencyCeilingDb = -1.0f; }, false},
        {"the width", [] (ParameterState& s) { s.width = 0.9f; }, false},
    };
    for (const auto& change : changes)
    {
        auto changed = atAlbum;
        change.apply (changed);
        EXPECT_EQ (LoudnessMatcher::sameMeasuringPass (atAlbum, changed), change.same) << change.name;
    }
}
