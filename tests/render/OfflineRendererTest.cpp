/*
 * Renders synthetic programmes through the offline chain and checks alignment, cancellation,
 * statistics, peak ceilings and loudness matching. Audio arrives either block by block, through a
 * sink that is told which frames to keep, or as one buffer holding those frames. Failure cases
 * start from sentinel statistics, so a write by a failed render shows up. The loudness tests let
 * the matcher set the gain in a copy of the settings, then render with that copy and measure the
 * result independently. Because cancel is polled a fixed number of times per render, counting
 * polls tells how many renders took place.
 */
#include "render/BlockRenderer.h"
#include "render/OfflineRenderer.h"

#include "audio/AudioFileManager.h"
#include "chain/MasteringProcessor.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "metering/TruePeakMeter.h"
#include "settings/PresetManager.h"

#include "NoiseSignals.h"
#include "ProgrammeSignals.h"
#include "ReferenceLoudness.h"

#include "SettingsFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

using namespace lathewise;

namespace
{

// Frames by which the chain's output lags its input: the limiter's latency plus that of the
// multiband stage. The processor is prepared first so that the limiter reports its value for this
// rate. A further stage with latency would have to be added to this sum.
int chainLatencyAt (double rate)
{
    MasteringProcessor processor;
    processor.prepare (rate, OfflineRenderer::kBlockFrames);
    return processor.getTruePeakLimiter().getLatencyInSamples() + PhaseCoherentMultiband::kLatencySamples;
}

/** The statistics a failed render must leave alone. */
OfflineRenderer::RenderStats sentinelStats()
{
    OfflineRenderer::RenderStats stats;
    stats.measured = {1.5f, 2.5f, 3.5f};
    stats.maxGainReductionDb = 4.5f;
    return stats;
}

// Exact comparison works here because 1.5, 2.5, 3.5 and 4.5 have exact float values and are only
// copied, never computed.
bool untouched (const OfflineRenderer::RenderStats& stats)
{
    return stats.measured.lufs == 1.5f && stats.measured.truePeak == 2.5f && stats.measured.samplePeak == 3.5f
           && stats.maxGainReductionDb == 4.5f;
}

/** Highest true peak of a buffer in dBTP, by the engine's own true-peak meter,
    with silence appended so the last samples pass the interpolator. */
double truePeakDb (const juce::AudioBuffer<float>& buffer)
{
    // The meter is set up for two channels, so the buffer must be stereo. It keeps its maximum
    // over both process calls, which lets the silence count as the continuation of the same
    // signal.
    TruePeakMeter meter (2);
    meter.process (buffer);
    juce::AudioBuffer<float> tail (2, 64);
    tail.clear();
    meter.process (tail);
    return meter.getMaxTruePeakDb();
}

// Checked apart from the peaks because a NaN compares false with everything, so a search for the
// largest value can pass over it.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

/** Steady programme: bass, a chord and a noise bed, crest factor about 12 dB,
    scaled to the given sample peak. */
juce::AudioBuffer<float> makeSteadyProgramme (double rate, double seconds, double peakDb)
{
    const int frames = (int)std::lround (rate * seconds);
    auto buffer = test::makeWhiteNoise (2, frames, 0.1, 17);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double partials[][2] = {{55.0, 0.5}, {220.0, 0.25}, {277.2, 0.2}, {329.6, 0.2}, {2500.0, 0.08}};
    for (int i = 0; i < frames; ++i)
    {
        double v = 0.0;
        for (const auto& p : partials)
            v += p[1] * std::sin (twoPi * p[0] * i / rate);
        // Both channels carry the same tones, the second at 0.9 of the level, on top of the noise
        // already in the buffer.
        buffer.addSample (0, i, (float)v);
        buffer.addSample (1, i, (float)(0.9 * v));
    }
    // One gain for both channels brings the largest sample to peakDb, so the channel balance
    // stays. Values above 0 are allowed: 6 dB gives a peak of about 1.995, over full scale, which
    // drives the limiter. The buffer must not be empty or silent, as its magnitude is the divisor.
    buffer.applyGain ((float)(std::pow (10.0, peakDb / 20.0) / buffer.getMagnitude (0, frames)));
    return buffer;
}

} // namespace

TEST (OfflineRenderer, NeutralMasterIsTimeAlignedWithTheSource)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
    };
    const Case cases[] = {
        {"44.1 kHz stereo", 44100.0, 2}, {"48 kHz stereo", 48000.0, 2}, {"96 kHz stereo", 96000.0, 2},
        {"44.1 kHz mono", 44100.0, 1},   {"48 kHz mono", 48000.0, 1},   {"96 kHz mono", 96000.0, 1},
    };
    for (const auto& c : cases)
    {
        // The length is no multiple of the block size, so a shortened block has to be handled as
        // well as full ones.
        const int frames = 3 * OfflineRenderer::kBlockFrames + 777;
        auto source = test::makeWhiteNoise (c.channels, frames, 0.05, 23);
        const ParameterState neutral; // true-peak limiting on at -1 dBTP, far above the source

        std::vector<int> starts;
        juce::AudioBuffer<float> collected (2, frames);
        int written = 0;
        const OfflineRenderer::BlockSink sink = [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            starts.push_back (start);
            // The target buffer has room for exactly the source's frames. Refusing here turns
            // surplus frames into a failed render instead of a write past the end.
            if (written + count > frames)
                return false;
            for (int ch = 0; ch < 2; ++ch)
                collected.copyFrom (ch, written, block, ch, start, count);
            written += count;
            return true;
        };
        OfflineRenderer::RenderStats stats;
        ASSERT_TRUE (BlockRenderer::process (source, c.rate, neutral, stats, sink, {}, {})) << c.name;
        ASSERT_EQ (written, frames) << c.name;
        ASSERT_FALSE (starts.empty());
        // Only the first block skips frames, those the chain puts out before the source's first
        // sample appears. Later blocks are delivered from their first frame.
        EXPECT_EQ (starts.front(), chainLatencyAt (c.rate)) << c.name;
        for (size_t k = 1; k < starts.size(); ++k)
            EXPECT_EQ (starts[k], 0) << c.name;

        for (int ch = 0; ch < 2; ++ch)
        {
            // A mono source is expected on both output channels: with one channel, std::min (1, 0)
            // picks source channel 0 for the second output too.
            const int sourceChannel = std::min (ch, c.channels - 1);
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR (collected.getSample (ch, i), source.getSample (sourceChannel, i), 1.0e-7f)
                    << c.name << " channel " << ch << " frame " << i;
        }

        juce::AudioBuffer<float> output;
        OfflineRenderer::RenderStats bufferStats;
        ASSERT_TRUE (OfflineRenderer::renderToBuffer (source, c.rate, neutral, output, bufferStats, {}, {}));
        ASSERT_EQ (output.getNumChannels(), 2) << c.name;
        ASSERT_EQ (output.getNumSamples(), frames) << c.name;
        // The buffer version must give the very samples the sink received, so this comparison has
        // no tolerance, unlike the one against the source.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (output.getSample (ch, i), collected.getSample (ch, i)) << c.name;
    }
}

TEST (OfflineRenderer, BlockLoopEdgeCases)
{
    constexpr double rate = 44100.0;
    const int latency = chainLatencyAt (rate);
    const ParameterState settings;

    {
        SCOPED_TRACE ("a one-frame source: one block of 1 + D frames, one frame at offset D");
        juce::AudioBuffer<float> one (1, 1);
        one.setSample (0, 0, 0.25f);
        std::vector<std::pair<int, int>> calls;
        float value[2] = {0.0f, 0.0f};
        const OfflineRenderer::BlockSink sink = [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            EXPECT_EQ (block.getNumSamples(), 1 + latency);
            calls.emplace_back (start, count);
            // Reading at start, not at 0, matters: the single source frame comes out only after
            // the latency has passed.
            value[0] = block.getSample (0, start);
            value[1] = block.getSample (1, start);
            return true;
        };
        OfflineRenderer::RenderStats stats;
        ASSERT_TRUE (BlockRenderer::process (one, rate, settings, stats, sink, {}, {}));
        ASSERT_EQ (calls.size(), 1u);
        EXPECT_EQ (calls[0], std::make_pair (latency, 1));
        EXPECT_FLOAT_EQ (value[0], 0.25f);
        EXPECT_FLOAT_EQ (value[1], 0.25f);
    }

    // More than ten blocks long, so the renders below that stop after a few blocks end well before
    // the source does.
    const auto source = test::makeWhiteNoise (2, 10 * OfflineRenderer::kBlockFrames + 5, 0.1, 5);
    {
        SCOPED_TRACE ("cancel before the first block");
        int sinkCalls = 0;
        int progressCalls = 0;
        auto stats = sentinelStats();
        EXPECT_FALSE (BlockRenderer::process (
            source, rate, settings, stats,
            [&] (const juce::AudioBuffer<float>&, int, int) { return ++sinkCalls, true; },
            [&] (float) { ++progressCalls; }, [] { return true; }));
        EXPECT_EQ (sinkCalls, 0);
        EXPECT_EQ (progressCalls, 0);
        EXPECT_TRUE (untouched (stats));
    }
    {
        SCOPED_TRACE ("cancel during the render stops within one block");
        int sinkCalls = 0;
        int polls = 0;
        auto stats = sentinelStats();
        EXPECT_FALSE (BlockRenderer::process (
            source, rate, settings, stats,
            [&] (const juce::AudioBuffer<float>&, int, int) { return ++sinkCalls, true; }, {},
            [&] { return ++polls > 4; }));
        // Poll 1 comes before the start and polls 2 to 4 before blocks 1 to 3, all answered with
        // false. Poll 5 returns true, so block 4 never reaches the sink.
        EXPECT_EQ (sinkCalls, 3); // polled before the start and before blocks 1 to 4
        EXPECT_TRUE (untouched (stats));
    }
    {
        SCOPED_TRACE ("a sink refusing its third call");
        int sinkCalls = 0;
        auto stats = sentinelStats();
        EXPECT_FALSE (BlockRenderer::process (
            source, rate, settings, stats, [&] (const juce::AudioBuffer<float>&, int, int) { return ++sinkCalls < 3; },
            {}, {}));
        // The third call returns false. A count of 3 shows that the render stopped at once and did
        // not offer the next block.
        EXPECT_EQ (sinkCalls, 3);
        EXPECT_TRUE (untouched (stats));
    }
    {
        SCOPED_TRACE ("progress rises strictly and ends at exactly 1");
        std::vector<float> values;
        OfflineRenderer::RenderStats stats;
        // The sink is left empty here, so a render can also be run for its statistics and progress
        // alone.
        ASSERT_TRUE (
            BlockRenderer::process (source, rate, settings, stats, {}, [&] (float x) { values.push_back (x); }, {}));
        const int total = source.getNumSamples() + latency;
        // One progress call per block, with the block count rounded up: 9 frames in blocks of 4
        // would give (9 + 3) / 4 = 3 calls. The total includes the latency, because those frames
        // have to be pushed through as well.
        EXPECT_EQ ((int)values.size(), (total + OfflineRenderer::kBlockFrames - 1) / OfflineRenderer::kBlockFrames);
        for (size_t k = 1; k < values.size(); ++k)
            EXPECT_GT (values[k], values[k - 1]) << "call " << k;
        EXPECT_GT (values.front(), 0.0f);
        EXPECT_EQ (values.back(), 1.0f);
    }

    struct Invalid
    {
        const char* name;
        int channels, frames;
        double rate;
    };
    // NaN has its own row because it compares false with zero either way, so a plain test for a
    // rate at or below zero would let it through.
    const Invalid invalid[] = {
        {"no frames", 2, 0, rate},           {"no channels", 0, 100, rate},       {"zero rate", 2, 100, 0.0},
        {"negative rate", 2, 100, -44100.0}, {"NaN rate", 2, 100, std::nan ("")},
    };
    for (const auto& c : invalid)
    {
        juce::AudioBuffer<float> bad (c.channels, c.frames);
        bad.clear();
        auto stats = sentinelStats();
        int sinkCalls = 0;
        EXPECT_FALSE (BlockRenderer::process (
            bad, c.rate, settings, stats, [&] (const juce::AudioBuffer<float>&, int, int) { return ++sinkCalls, true; },
            {}, {}))
            << c.name;
        EXPECT_EQ (sinkCalls, 0) << c.name;
        EXPECT_TRUE (untouched (stats)) << c.name;

        // The buffer starts with a size so that the checks below prove something: a failed render
        // must empty it, not leave old audio for a caller to take as the result.
        juce::AudioBuffer<float> output (2, 10);
        EXPECT_FALSE (OfflineRenderer::renderToBuffer (bad, c.rate, settings, output, stats, {}, {})) << c.name;
        EXPECT_EQ (output.getNumChannels(), 0) << c.name;
        EXPECT_EQ (output.getNumSamples(), 0) << c.name;
    }

    juce::AudioBuffer<float> output;
    auto stats = sentinelStats();
    EXPECT_FALSE (OfflineRenderer::renderToBuffer (source, rate, settings, output, stats, {}, [] { return true; }));
    EXPECT_EQ (output.getNumChannels(), 0);
    EXPECT_EQ (output.getNumSamples(), 0);
    EXPECT_TRUE (untouched (stats));
}

TEST (OfflineRenderer, StatisticsDescribeTheRenderedAudio)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* name;
        double peakDb;
        bool expectLimiting;
    };
    const Case cases[] = {
        {"quiet programme passes the limiter untouched", -12.0, false},
        {"hot programme is limited", 6.0, true},
    };
    for (const auto& c : cases)
    {
        const auto source = makeSteadyProgramme (rate, 1.5, c.peakDb);
        juce::AudioBuffer<float> output;
        // Starting from sentinels makes the comparisons below fail if the render succeeds without
        // filling in its statistics.
        auto stats = sentinelStats();
        ASSERT_TRUE (OfflineRenderer::renderToBuffer (source, rate, ParameterState{}, output, stats, {}, {}));
        const auto reference = test::measureWithLibebur128 (output, rate);
        EXPECT_NEAR (stats.measured.lufs, reference.integratedLufs, 0.02) << c.name;
        // The reference peak is a linear value, so it is turned into decibels before it is
        // compared with the render's figure.
        EXPECT_NEAR (stats.measured.samplePeak, 20.0 * std::log10 (reference.samplePeak), 1.0e-4) << c.name;
        EXPECT_NEAR (stats.measured.truePeak, truePeakDb (output), 0.01) << c.name;
        if (c.expectLimiting)
        {
            // Aimed 0.12 dB below the -1 dBTP ceiling; peaks 7 dB above it need at least that much reduction.
            EXPECT_GT (stats.maxGainReductionDb, 6.0f) << c.name;
            EXPECT_LE (stats.measured.truePeak, -1.0f + 0.05f) << c.name;
        }
        else
            EXPECT_EQ (stats.maxGainReductionDb, 0.0f) << c.name;
    }
}

TEST (OfflineRenderer, EveryBuiltInPresetStaysUnderItsCeiling)
{
    constexpr double rate = 44100.0;
    const test::TempFolder folder;
    {
        const PresetManager presets (folder.get());
        ASSERT_EQ ((int)presets.getBuiltIns().size(), PresetManager::kNumBuiltIns);
        const auto source = test::makeBeatProgramme (rate, 0.7, -0.5, 41);
        // Lower than any margin a real render gives, so the first preset always replaces it.
        double worstMarginDb = -1000.0;
        juce::String worstPreset;
        for (const auto& preset : presets.getBuiltIns())
        {
            juce::AudioBuffer<float> output;
            OfflineRenderer::RenderStats stats;
            ASSERT_TRUE (OfflineRenderer::renderToBuffer (source, rate, preset.parameters, output, stats, {}, {}))
                << preset.name;
            ASSERT_TRUE (allFinite (output)) << preset.name;
            // A preset without a true-peak target is held to 0 dBTP, the limit that still applies
            // when its own ceiling is not in use.
            const double ceiling = preset.parameters.useTruePeak ? preset.parameters.ceilingDb : 0.0;
            const double peak = truePeakDb (output);
            EXPECT_LE (peak, ceiling + 0.05) << preset.name;
            // The margin is negative below the ceiling: a peak of -1.02 dB under a -1 dB ceiling
            // gives -0.02, which counts as closer than -0.3. It only feeds the printed figure and
            // decides no test.
            if (peak - ceiling > worstMarginDb)
            {
                worstMarginDb = peak - ceiling;
                worstPreset = preset.name;
            }
        }
        std::printf ("[ figure ] closest to its ceiling: %s, true peak %+.3f dB from the ceiling\n",
                     worstPreset.toRawUTF8(), worstMarginDb);
    }
}

TEST (OfflineRenderer, FullyLoadedSettingsStayFiniteAndUnderTheCeiling)
{
    struct Case
    {
        const char* name;
        double rate;
        bool useTruePeak;
        float normalizeGainDb;
    };
    const Case cases[] = {
        {"8 kHz", 8000.0, true, 0.0f},
        {"44.1 kHz", 44100.0, true, 0.0f},
        {"192 kHz", 192000.0, true, 0.0f},
        {"44.1 kHz, +24 dB match gain", 44100.0, true, 24.0f},
        {"44.1 kHz, emergency ceiling", 44100.0, false, 24.0f},
    };
    for (const auto& c : cases)
    {
        auto settings = lathewise::test::fullyLoadedSettings();
        settings.useTruePeak = c.useTruePeak;
        // The gain only takes effect with matching active, so a row with 0 dB renders with
        // matching off altogether.
        settings.normalizeActive = c.normalizeGainDb != 0.0f;
        settings.normalizeGainDb = c.normalizeGainDb;
        const auto source = test::makeBeatProgramme (c.rate, 1.0, 0.0, 9);
        juce::AudioBuffer<float> output;
        OfflineRenderer::RenderStats stats;
        ASSERT_TRUE (OfflineRenderer::renderToBuffer (source, c.rate, settings, output, stats, {}, {})) << c.name;
        ASSERT_TRUE (allFinite (output)) << c.name;
        const double ceiling = c.useTruePeak ? settings.ceilingDb : 0.0;
        const double peak = truePeakDb (output);
        EXPECT_LE (peak, ceiling + 0.05) << c.name;
        // Without limiting, staying under the ceiling would say nothing about the limiter, so
        // every row has to make it work.
        EXPECT_GT (stats.maxGainReductionDb, 0.0f) << c.name;
        std::printf ("[ figure ] fully loaded, %-28s true peak %+.3f dB from the ceiling, reduction up to %.1f dB\n",
                     c.name, peak - ceiling, stats.maxGainReductionDb);
    }
}

namespace
{
// What a matching run leaves behind: the result and message, the settings with the gain that was
// found, and the reason the search ended.
struct MatchRun
{
    bool ok = false;
    juce::String error;
    ParameterState settings;
    LoudnessMatcher::Stop stop = LoudnessMatcher::Stop::Reached;
};

MatchRun runMatching (const juce::AudioBuffer<float>& source, double rate, const ParameterState& settings,
                      OfflineRenderer::CancelFunction cancel = {})
{
    MatchRun run;
    run.settings = settings;
    // As the public overload runs it, without progress; tests count renders
    // through the cancel probe, which every render polls once before it
    // starts and once before each block.
    PreGainCache cache;
    LoudnessMatcher::Outcome outcome;
    // The matcher writes the gain into run.settings, so the caller's settings stay as the starting
    // point for comparison. The cache is new for each run, and no recording carries over from one
    // case to the next.
    run.ok = LoudnessMatcher::resolve (source, rate, run.settings, run.error, cancel, {}, &cache, &outcome);
    run.stop = outcome.stop;
    return run;
}

/** The unnormalised master's true peak: the chain with the limiter at its
    emergency ceiling and no match gain, measured by the true-peak meter. */
double unnormalisedTruePeakDb (const juce::AudioBuffer<float>& source, double rate, ParameterState settings)
{
    settings.normalizeActive = false;
    settings.normalizeGainDb = 0.0f;
    settings.useTruePeak = false;
    juce::AudioBuffer<float> output;
    OfflineRenderer::RenderStats stats;
    // The non-fatal check is needed here because GoogleTest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE (OfflineRenderer::renderToBuffer (source, rate, settings, output, stats, {}, {}));
    return truePeakDb (output);
}

} // namespace

TEST (OfflineRenderer, LoudnessMatchingReachesTheTargetOrStopsAtTheHeadroom)
{
    constexpr double rate = 44100.0;
    struct Case
    {
        const char* name;
        bool beat; // beat programme (large crest) or steady programme
        double peakDb;
        float targetLufs;
        bool useTruePeak;
        bool expectTarget; // else: stopped at the headroom bound
        LoudnessMatcher::Stop stop;
    };
    using Stop = LoudnessMatcher::Stop;
    const Case cases[] = {
        {"steady, -14 LUFS under -1 dBTP", false, -12.0, -14.0f, true, true, Stop::Reached},
        {"steady, -16 LUFS, turned down", false, -1.0, -16.0f, true, true, Stop::Reached},
        {"beat, -8 LUFS bounded by the headroom", true, -6.0, -8.0f, true, false, Stop::HeadroomBound},
        // The third pass still missed by more than 0.1 LU; its correction,
        // stored without a render, lands on the target.
        {"beat, -8 LUFS without true-peak target", true, -6.0, -8.0f, false, true, Stop::PassesExhausted},
        {"steady, 36 dB too quiet, without true-peak target", false, -48.0, -14.0f, false, false, Stop::GainLimit},
        {"steady, 36 dB too quiet, under -1 dBTP", false, -48.0, -14.0f, true, false, Stop::GainLimit},
    };
    for (const auto& c : cases)
    {
        const auto source =
            c.beat ? test::makeBeatProgramme (rate, 2.0, c.peakDb, 3) : makeSteadyProgramme (rate, 2.0, c.peakDb);
        ParameterState settings;
        settings.normalizeActive = true;
        settings.normalizeGainDb = 0.0f;
        settings.targetLufs = c.targetLufs;
        settings.useTruePeak = c.useTruePeak;
        settings.masterVolDb = 2.0f;
        settings.finalCharacter = FinalCharacter::AnalogConsole;

        const auto run = runMatching (source, rate, settings);
        ASSERT_TRUE (run.ok) << c.name << ": " << run.error;
        EXPECT_TRUE (run.error.isEmpty()) << c.name;
        EXPECT_EQ (run.stop, c.stop) << c.name << ": what ended the matching";

        // Only the gain changes.
        auto expectedOthers = run.settings;
        // Putting the original gain back makes the two settings equal if nothing else was touched,
        // so one comparison covers every other field.
        expectedOthers.normalizeGainDb = settings.normalizeGainDb;
        EXPECT_TRUE (expectedOthers == settings) << c.name;

        // The match gain may push the unnormalised peak at most 3 dB over the ceiling. With a
        // ceiling of -1 dB and a peak of -4 dB the headroom is -1 + 3 + 4 = 6 dB. Without a
        // true-peak target the bound is a flat 24 dB.
        const double headroom =
            c.useTruePeak ? settings.ceilingDb + 3.0 - unnormalisedTruePeakDb (source, rate, settings) : 24.0;
        // The master as delivered, measured by libebur128 as the independent meter.
        juce::AudioBuffer<float> master;
        OfflineRenderer::RenderStats stats;
        ASSERT_TRUE (OfflineRenderer::renderToBuffer (source, rate, run.settings, master, stats, {}, {}));
        const double lufs = test::measureWithLibebur128 (master, rate).integratedLufs;
        std::printf ("[ figure ] %-44s gain %+.3f dB (headroom %.3f dB), master %.3f LUFS\n", c.name,
                     run.settings.normalizeGainDb, headroom, lufs);
        // Checked for every case, including those that reach the target: the target never
        // justifies a gain above the headroom.
        EXPECT_LE (run.settings.normalizeGainDb, headroom + 0.001 + 0.01) << c.name;
        if (c.expectTarget)
            EXPECT_NEAR (lufs, c.targetLufs, 0.1) << c.name << " gain " << run.settings.normalizeGainDb;
        else
        {
            // Held by the 3 dB rule, or by the gain's own +24 dB limit below it.
            const double held = c.stop == Stop::GainLimit ? OfflineRenderer::kMaxNormalizeGainDb : headroom;
            // Confirms that the limit the row names really is the one that binds. For a gain-limit
            // row, 24 dB must not lie above the headroom.
            EXPECT_LT (held, headroom + 0.001) << c.name;
            EXPECT_NEAR (run.settings.normalizeGainDb, held, 0.01) << c.name;
            // A bounded run must also fall short of its target; otherwise the matching would
            // simply have reached it. A programme 36 dB too quiet gets 24 dB and stays too quiet.
            EXPECT_LT (lufs, c.targetLufs - 0.1) << c.name;
        }
        const double ceiling = c.useTruePeak ? settings.ceilingDb : 0.0;
        EXPECT_LE (truePeakDb (master), ceiling + 0.05) << c.name;
    }
}

TEST (OfflineRenderer, LoudnessMatchingOfSilenceFollowsTheClampAndHeadroom)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> silence (2, 22050);
    silence.clear();

    struct Case
    {
        const char* name;
        bool useTruePeak;
        // Counts the measuring pass as well as the verifications: 2 is one of each, and 4 is the
        // measuring pass with three verifications.
        int expectedRenders;
    };
    // -70 LUFS and -100 dBTP: without a true-peak target the headroom is 24 dB
    // and the first verification's candidate exceeds 24.001; with it and a
    // -1 dBTP ceiling the headroom is 102 dB and every pass runs.
    const Case cases[] = {{"without true-peak target", false, 2}, {"with true-peak target", true, 4}};
    for (const auto& c : cases)
    {
        ParameterState settings;
        settings.normalizeActive = true;
        settings.useTruePeak = c.useTruePeak;
        // A render polls cancel once before it starts and once per block.
        const int blocksPerRender =
            (silence.getNumSamples() + chainLatencyAt (rate) + OfflineRenderer::kBlockFrames - 1)
            / OfflineRenderer::kBlockFrames;
        int polls = 0;
        const auto run = runMatching (silence, rate, settings, [&] { return ++polls, false; });
        ASSERT_TRUE (run.ok) << c.name;
        EXPECT_EQ (run.settings.normalizeGainDb, 24.0f) << c.name;
        // One poll on entry to the matching, then one at the start of each render and one per
        // block. With 6 blocks per render, two renders would give 1 + 2 * 7 = 15 polls and four
        // would give 29.
        EXPECT_EQ (polls, 1 + c.expectedRenders * (1 + blocksPerRender)) << c.name;
        EXPECT_EQ (run.stop, LoudnessMatcher::Stop::Silent) << c.name << ": nothing to match, whatever held the gain";
    }
}

TEST (OfflineRenderer, LoudnessMatchingMessagesAndCancellation)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> silence (2, 22050);
    silence.clear();
    ParameterState active;
    active.normalizeActive = true;
    active.normalizeGainDb = 1.5f;

    {
        SCOPED_TRACE ("matching off renders nothing and keeps the gain");
        ParameterState off = active;
        off.normalizeActive = false;
        int polls = 0;
        const auto run = runMatching (silence, rate, off, [&] { return ++polls, false; });
        EXPECT_TRUE (run.ok);
        // Even with nothing to do, the matching asks about cancelling once on entry. A render
        // would have added its own polls, so a count of 1 shows that none was started.
        EXPECT_EQ (polls, 1);
        EXPECT_EQ (run.settings.normalizeGainDb, 1.5f);
    }

    const int blocksPerRender = (silence.getNumSamples() + chainLatencyAt (rate) + OfflineRenderer::kBlockFrames - 1)
                                / OfflineRenderer::kBlockFrames;
    const int pollsPerRender = 1 + blocksPerRender;

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>* source;
        double rate;
        // Counted from 1 over the whole matching, not per render, so a row reaches a later pass by
        // adding the polls of the passes before it.
        int cancelAtPoll; // 0: never
        const char* message;
    };
    juce::AudioBuffer<float> empty (2, 0);
    // With 6 blocks a render takes 7 polls. The first verification row then cancels at 1 + 7 + 2 =
    // 10: the entry poll, the whole measuring pass, and the second poll of the next render. The
    // last row hits the very first poll of its render, before any block.
    const Case cases[] = {
        {"cancel on entry", &silence, rate, 1, OfflineRenderer::kLoudnessCancelledMessage},
        {"empty source", &empty, rate, 0, OfflineRenderer::kNoAudioForLoudnessMessage},
        {"zero rate", &silence, 0.0, 0, OfflineRenderer::kNoAudioForLoudnessMessage},
        {"cancel during the measuring pass", &silence, rate, 1 + 3, OfflineRenderer::kLoudnessCancelledMessage},
        {"cancel during the first verification", &silence, rate, 1 + pollsPerRender + 2,
         OfflineRenderer::kLoudnessCancelledMessage},
        {"cancel during the second verification", &silence, rate, 1 + 2 * pollsPerRender + 5,
         OfflineRenderer::kLoudnessCancelledMessage},
        {"cancel during the third verification", &silence, rate, 1 + 3 * pollsPerRender + 1,
         OfflineRenderer::kLoudnessCancelledMessage},
    };
    for (const auto& c : cases)
    {
        // The count starts again for each row. The probe also tests for a cancelAtPoll above 0,
        // since otherwise a row with 0 would cancel at its first poll and get the wrong message.
        int polls = 0;
        // Once set, the flag stays set, as the signal handler's flag does.
        const auto run =
            runMatching (*c.source, c.rate, active, [&] { return ++polls >= c.cancelAtPoll && c.cancelAtPoll > 0; });
        EXPECT_FALSE (run.ok) << c.name;
        EXPECT_EQ (run.error, juce::String (c.message)) << c.name;
    }

    // The rows above compare the constants with what the matcher returns, which would also pass if
    // the wording changed. These lines pin the text itself.
    EXPECT_EQ (juce::String (OfflineRenderer::kLoudnessCancelledMessage), "Loudness matching canceled.");
    EXPECT_EQ (juce::String (OfflineRenderer::kNoAudioForLoudnessMessage),
               "No valid audio is available for loudness matching.");

    AudioFileManager nothingLoaded;
    juce::String error;
    ParameterState settings = active;
    EXPECT_FALSE (OfflineRenderer::resolveLoudness (nothingLoaded, settings, error, {}));
    EXPECT_EQ (error, "Add a music file first, then match its loudness.");
    // The refused call must not disturb the gain the settings came with, so a match made earlier
    // survives it.
    EXPECT_EQ (settings.normalizeGainDb, 1.5f);
}
