// The forecast of a verification pass on a sample of the recording before the
// gain: how far it moves between two gains (and from the measuring pass's
// settings) against libebur128's readings of the two whole masters, the
// matching it serves landing on its first verification pass, and where it
// declines to forecast.
#include "render/BlockRenderer.h"
#include "render/LoudnessForecast.h"
#include "render/LoudnessMatcher.h"
#include "render/PreGainCache.h"
#include "settings/PresetManager.h"

#include "ExternalTool.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lathewise;

namespace
{
const char* const kEscape = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Escape from chaosland/song.ogg";
const char* const kWarOfFreedom = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/War of freedom/song.ogg";
const char* const kMachineWars = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";

/** Long enough to be forecast. */
constexpr double kExcerptSec = 75.0;
/** How far a forecast's move may stray from the whole masters' (LU). */
constexpr double kForecastToleranceLu = 0.05;

struct Case
{
    const char* song;
    double rate;
    const char* preset;
    float targetLufs;
};

const Case kCases[] = {
    {kEscape, 44100.0, "Punchy Streaming Master", -14.0f},
    {kWarOfFreedom, 48000.0, "Warm Tape Master", -14.0f},
    {kMachineWars, 44100.0, "GENRE / EDM + Loud", -11.0f},
};

juce::String nameOf (const Case& c)
{
    return juce::String (c.song).fromLastOccurrenceOf ("/", false, false) + " at " + juce::String (c.rate, 0) + " Hz, "
           + c.preset;
}

bool songsAvailable()
{
    return juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kEscape).existsAsFile();
}

ParameterState matchedSettings (const Case& c)
{
    test::TempFolder folder;
    const PresetManager presets (folder.get());
    ParameterState settings;
    EXPECT_TRUE (presets.loadPreset (c.preset, settings)) << c.preset;
    settings.normalizeActive = true;
    settings.targetLufs = c.targetLufs;
    return settings;
}

/** libebur128's integrated loudness of the whole master of settings. */
double masterLufs (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings)
{
    juce::AudioBuffer<float> master;
    RenderStats stats;
    EXPECT_TRUE (BlockRenderer::renderToBuffer (source, rate, settings, master, stats, {}, {}));
    return test::measureWithLibebur128 (master, rate).integratedLufs;
}

/** body (case, its name, its excerpt, its settings) for every case. */
template <typename Body> void forEachCase (Body&& body)
{
    test::TempFolder folder;
    for (const auto& c : kCases)
    {
        const auto name = nameOf (c);
        const auto source = test::songExcerpt (c.song, 30.0, kExcerptSec, c.rate, folder.file ("excerpt.wav"));
        ASSERT_GT (source.getNumSamples(), 0) << name;
        auto settings = matchedSettings (c);
        body (c, name, source, settings);
    }
}

ParameterState unmatched (ParameterState settings)
{
    settings.normalizeActive = false;
    settings.normalizeGainDb = 0.0f;
    settings.useTruePeak = false;
    return settings;
}
} // namespace

TEST (LoudnessForecast, MovesWithTheGainAsTheWholeMastersDo)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    forEachCase (
        [] (const Case& c, const juce::String& name, const juce::AudioBuffer<float>& source, ParameterState& settings)
        {
            PreGainCache cache;
            RenderStats measured;
            ASSERT_TRUE (LoudnessMatcher::measure (source, c.rate, settings, &cache, measured, nullptr, {}, {}));
            ASSERT_TRUE (LoudnessForecast::canForecast (cache, source, c.rate, settings)) << name;

            // Two gains around the one that would match if loudness followed the
            // gain one to one: the lower leaves the limiter idle, the higher
            // drives it (and any curve after the gain) harder.
            const float near = c.targetLufs - measured.measured.lufs;
            const float gains[] = {near - 2.0f, near + 1.5f};
            double forecast[2], whole[2];
            for (int i = 0; i < 2; ++i)
            {
                settings.normalizeGainDb = gains[i];
                forecast[i] = LoudnessForecast::loudnessOf (cache, c.rate, settings, {});
                whole[i] = masterLufs (source, c.rate, settings);
                ASSERT_TRUE (std::isfinite (forecast[i])) << name;
            }
            EXPECT_NEAR (forecast[1] - forecast[0], whole[1] - whole[0], kForecastToleranceLu) << name;

            // From the measuring pass's settings (its limiter at the emergency
            // ceiling, no gain) to a pass's: what the matching predicts with.
            const double unity = LoudnessForecast::loudnessOf (cache, c.rate, unmatched (settings), {});
            const double unmatchedWhole = masterLufs (source, c.rate, unmatched (settings));
            EXPECT_NEAR (forecast[1] - unity, whole[1] - unmatchedWhole, kForecastToleranceLu) << name;
        });
}

TEST (LoudnessForecast, MatchingLandsOnItsFirstVerificationPass)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    forEachCase (
        [] (const Case& c, const juce::String& name, const juce::AudioBuffer<float>& source, ParameterState& settings)
        {
            PreGainCache cache;
            LoudnessMatcher::Outcome outcome;
            int passes = 0;
            const LoudnessMatcher::PassSink countPasses = [&passes]
            {
                ++passes;
                return BlockRenderer::BlockSink{};
            };
            juce::String error;
            ASSERT_TRUE (
                LoudnessMatcher::resolve (source, c.rate, settings, error, {}, {}, &cache, &outcome, countPasses))
                << name << ": " << error;
            EXPECT_EQ (passes, 1) << name;
            ASSERT_TRUE (outcome.verified) << name;
            if (outcome.stop == LoudnessMatcher::Stop::Reached)
            {
                // The whole master at the matched gain, on the independent meter.
                EXPECT_NEAR (masterLufs (source, c.rate, settings), c.targetLufs,
                             LoudnessMatcher::kLoudnessToleranceLu + 0.02)
                    << name;
            }
            else
            {
                // Held below the target by the headroom: the gain is the bound's.
                EXPECT_EQ (outcome.stop, LoudnessMatcher::Stop::HeadroomBound) << name;
                EXPECT_LE (settings.normalizeGainDb, outcome.headroomDb + LoudnessMatcher::kHeadroomSlackDb) << name;
            }
        });
}

TEST (LoudnessForecast, DeclinesWhatItCannotReadOrWouldNotSave)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    test::TempFolder folder;
    const Case& c = kCases[0];
    const auto settings = matchedSettings (c);

    // A short song: a pass costs little more than its sample would.
    const auto shortSong = test::songExcerpt (c.song, 30.0, 40.0, c.rate, folder.file ("short.wav"));
    ASSERT_GT (shortSong.getNumSamples(), 0);
    PreGainCache shortCache;
    RenderStats measured;
    ASSERT_TRUE (LoudnessMatcher::measure (shortSong, c.rate, settings, &shortCache, measured, nullptr, {}, {}));
    EXPECT_FALSE (LoudnessForecast::canForecast (shortCache, shortSong, c.rate, settings));

    const auto song = test::songExcerpt (c.song, 30.0, kExcerptSec, c.rate, folder.file ("long.wav"));
    ASSERT_GT (song.getNumSamples(), 0);
    PreGainCache empty;
    EXPECT_FALSE (LoudnessForecast::canForecast (empty, song, c.rate, settings));

    PreGainCache cache;
    ASSERT_TRUE (LoudnessMatcher::measure (song, c.rate, settings, &cache, measured, nullptr, {}, {}));
    EXPECT_TRUE (LoudnessForecast::canForecast (cache, song, c.rate, settings));
    // Settings before the gain that the recording did not render.
    auto warmer = settings;
    warmer.warmth = settings.warmth + 0.25f;
    EXPECT_FALSE (LoudnessForecast::canForecast (cache, song, c.rate, warmer));
    // Another song, or the same at another rate.
    EXPECT_FALSE (LoudnessForecast::canForecast (cache, shortSong, c.rate, settings));
    EXPECT_FALSE (LoudnessForecast::canForecast (cache, song, 48000.0, settings));

    // A cancel reads nothing.
    EXPECT_TRUE (std::isnan (LoudnessForecast::loudnessOf (cache, c.rate, settings, [] { return true; })));
}

TEST (LoudnessForecast, SilenceReadsNothing)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> silence (2, static_cast<int> (70.0 * rate));
    silence.clear();
    ParameterState settings;
    settings.normalizeActive = true;
    PreGainCache cache;
    RenderStats measured;
    ASSERT_TRUE (LoudnessMatcher::measure (silence, rate, settings, &cache, measured, nullptr, {}, {}));
    ASSERT_TRUE (LoudnessForecast::canForecast (cache, silence, rate, settings));
    EXPECT_TRUE (std::isnan (LoudnessForecast::loudnessOf (cache, rate, settings, {})));

    // The matching then renders its passes as it always did: no gated block, silence.
    juce::String error;
    LoudnessMatcher::Outcome outcome;
    ASSERT_TRUE (LoudnessMatcher::resolve (silence, rate, settings, error, {}, {}, &cache, &outcome));
    EXPECT_EQ (outcome.stop, LoudnessMatcher::Stop::Silent);
}
