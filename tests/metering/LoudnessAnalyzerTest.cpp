/*
 * Runs synthetic signals through LoudnessAnalyzer::analyze and checks the loudness, true peak and
 * sample peak it returns. The figures are held against fixed floors, against libebur128, or
 * against a second analysis of the same audio taken another way: from a buffer or a reader, on one
 * thread or two, with or without a progress callback. Comparisons with libebur128 allow a
 * tolerance, while two routes through the analyzer must agree to the last bit. A ThreadingScope
 * has to be alive while the analysis it governs runs. Cancelling is done through an atomic flag
 * passed by pointer, with null for none.
 */
#include "metering/LoudnessAnalyzer.h"

#include "LoudnessSignals.h"
#include "NoiseSignals.h"
#include "ReferenceLoudness.h"
#include "TestSignals.h"
#include "ThreadingScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using lathewise::LoudnessAnalyzer;
using namespace lathewise::test;

namespace
{
// Turns an amplitude into decibels, so 0.5 gives -6.02. Zero would give minus infinity, not one of
// the analyzer's floors.
double toDb (double linear)
{
    return 20.0 * std::log10 (linear);
}
} // namespace

TEST (LoudnessAnalyzer, UnmeasurableInputGivesTheFloors)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        double sampleRate;
        float lufs, truePeak, samplePeak;
    };
    // Three seconds hold many complete 400 ms blocks, so the silence is measured and rejected for
    // its level, not for its length. A new AudioBuffer has undefined contents and must be cleared.
    juce::AudioBuffer<float> silence (2, 48000 * 3);
    silence.clear();
    auto burst = makeWhiteNoise (2, 14400, 0.9, 4); // 300 ms: no complete 400 ms block
    const auto sine = makeSine (2, 48000, 48000.0, 1000.0, 0.5);
    // Two floors are in use. Input that cannot be measured gives -70 for all three figures, while
    // measured silence gives -70 for the loudness but -100 for the peaks.
    Case cases[] = {
        {"no samples", juce::AudioBuffer<float> (2, 0), 48000.0, -70.0f, -70.0f, -70.0f},
        {"no channels", juce::AudioBuffer<float> (0, 4800), 48000.0, -70.0f, -70.0f, -70.0f},
        {"zero rate", sine, 0.0, -70.0f, -70.0f, -70.0f},
        {"negative rate", sine, -44100.0, -70.0f, -70.0f, -70.0f},
        {"NaN rate", sine, std::numeric_limits<double>::quiet_NaN(), -70.0f, -70.0f, -70.0f},
        {"digital silence", silence, 48000.0, -70.0f, -100.0f, -100.0f},
    };
    for (const auto& c : cases)
    {
        const auto r = LoudnessAnalyzer::analyze (c.buffer, c.sampleRate, nullptr);
        EXPECT_EQ (r.lufs, c.lufs) << c.name;
        EXPECT_EQ (r.truePeak, c.truePeak) << c.name;
        EXPECT_EQ (r.samplePeak, c.samplePeak) << c.name;
    }

    const auto r = LoudnessAnalyzer::analyze (burst, 48000.0, nullptr);
    EXPECT_EQ (r.lufs, -70.0f) << "a 300 ms burst has no gated block";
    // The peaks need no complete block, so they are still measured for a burst too short for a
    // loudness. The true peak includes the samples themselves and cannot lie below the sample
    // peak.
    EXPECT_NEAR (r.samplePeak, toDb (burst.getMagnitude (0, burst.getNumSamples())), 1e-4);
    EXPECT_GE (r.truePeak, r.samplePeak);
}

TEST (LoudnessAnalyzer, MatchesLibebur128AndTheToneTables)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        double sampleRate;
    };
    // Each tone is given as seconds and level. The dynamic piece has 1764000 frames, which is 107
    // full blocks of 16384 and a last one of 10912, so carrying state across blocks and a short
    // final block are both covered.
    Case cases[] = {
        {"Tech 3341 case 5 tones", makeToneSequence ({{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, 48000.0), 48000.0},
        {"dynamic piece, 44.1 kHz, 40 s (108 blocks of 16384 frames)", makeDynamicProgramme (44100.0, 40.0, 5),
         44100.0},
    };
    for (const auto& c : cases)
    {
        const auto ours = LoudnessAnalyzer::analyze (c.buffer, c.sampleRate, nullptr);
        const auto reference = measureWithLibebur128 (c.buffer, c.sampleRate);
        EXPECT_NEAR (ours.lufs, reference.integratedLufs, 0.05) << c.name;
        EXPECT_NEAR (ours.samplePeak, toDb (reference.samplePeak), 1e-4) << c.name;
        // The true peak is estimated between the samples and depends on the oversampling filter,
        // so it gets a far wider margin than the sample peak, which is read straight off the data.
        EXPECT_NEAR (ours.truePeak, toDb (reference.truePeak), 0.3) << c.name;
    }
}

TEST (LoudnessAnalyzer, MonoIsDualMonoAndExtraChannelsAreIgnored)
{
    constexpr double kRate = 48000.0;
    const auto mono = makeDynamicProgramme (kRate, 10.0, 8);
    // The one-channel and the two-channel buffer are both filled from channel 0, so the comparison
    // does not depend on what the programme has in its second channel.
    juce::AudioBuffer<float> monoOnly (1, mono.getNumSamples());
    monoOnly.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    juce::AudioBuffer<float> dual (2, mono.getNumSamples());
    dual.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    dual.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    const auto fromMono = LoudnessAnalyzer::analyze (monoOnly, kRate, nullptr);
    const auto fromDual = LoudnessAnalyzer::analyze (dual, kRate, nullptr);
    EXPECT_EQ (fromMono.lufs, fromDual.lufs);
    EXPECT_EQ (fromMono.truePeak, fromDual.truePeak);
    EXPECT_EQ (fromMono.samplePeak, fromDual.samplePeak);

    // 3.01 LU above a one-channel measurement of the same samples (libebur128
    // given one channel weights it once).
    const auto reference = measureWithLibebur128 (dual, kRate);
    // The reference was measured on the two-channel buffer, so 10 * log10(2) = 3.01 is taken off
    // to get the loudness of one channel. What is left should again be 3.01.
    EXPECT_NEAR (fromMono.lufs - (reference.integratedLufs - 10.0 * std::log10 (2.0)), 3.01, 0.06);

    juce::AudioBuffer<float> threeChannels (3, mono.getNumSamples());
    threeChannels.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    threeChannels.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());
    // The third channel is at full scale throughout, so counting it would lift the true peak to 0
    // dB or more.
    for (int i = 0; i < threeChannels.getNumSamples(); ++i)
        threeChannels.setSample (2, i, 1.0f);
    const auto fromThree = LoudnessAnalyzer::analyze (threeChannels, kRate, nullptr);
    EXPECT_EQ (fromThree.lufs, fromDual.lufs);
    EXPECT_EQ (fromThree.truePeak, fromDual.truePeak);
}

TEST (LoudnessAnalyzer, ASetCancelFlagStopsTheAnalysis)
{
    const auto sine = makeSine (2, 48000 * 2, 48000.0, 1000.0, 0.5);
    // The flag is set before the call, so the analysis stops without a measurement. It returns the
    // same -70 figures as unmeasurable input, so a caller has to look at its own flag to tell the
    // two apart.
    std::atomic<bool> cancel{true};
    const auto cancelled = LoudnessAnalyzer::analyze (sine, 48000.0, &cancel);
    EXPECT_EQ (cancelled.lufs, -70.0f);
    EXPECT_EQ (cancelled.truePeak, -70.0f);
    EXPECT_EQ (cancelled.samplePeak, -70.0f);

    cancel = false;
    const auto measured = LoudnessAnalyzer::analyze (sine, 48000.0, &cancel);
    // A sine of amplitude 0.5 has a mean square of -9.03 dB, and two equal channels add 3.01. At 1
    // kHz the weighting filter's gain and the constant in the loudness formula nearly cancel,
    // which leaves about -6.02 LUFS.
    EXPECT_NEAR (measured.lufs, toDb (0.5), 0.1);
    EXPECT_NEAR (measured.samplePeak, toDb (0.5), 0.01);
}

TEST (LoudnessAnalyzer, NormalizeGainMeetsTargetUnderTheCeiling)
{
    struct Case
    {
        const char* name;
        float measured, target, truePeak, ceiling, expected;
    };
    // Every expected gain is the smaller of target - measured and ceiling - truePeak. For "peak
    // limits the gain" that is 6 against -1 - (-4) = 3, so 3; for the peak over the ceiling it is
    // 2 against -1 - 2 = -3, so the result is a cut. The last case is 56 against 99, which shows
    // that a large gain is passed on as it is.
    const Case cases[] = {
        {"target reachable", -20.0f, -14.0f, -10.0f, -1.0f, 6.0f},
        {"peak limits the gain", -20.0f, -14.0f, -4.0f, -1.0f, 3.0f},
        {"peak lands exactly on the ceiling", -20.0f, -14.0f, -7.0f, -1.0f, 6.0f},
        {"source louder than the target", -8.0f, -14.0f, 0.5f, -1.0f, -6.0f},
        {"peak over the ceiling: a cut although the target is louder", -10.0f, -8.0f, 2.0f, -1.0f, -3.0f},
        {"no clamp", -70.0f, -14.0f, -100.0f, -1.0f, 56.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LoudnessAnalyzer::computeNormalizeGainDb (c.measured, c.target, c.truePeak, c.ceiling),
                         c.expected)
            << c.name;
}

// The loudness and the peaks are measured side by side on two threads; the
// figures are the ones one meter on one thread gives, and a cancel stops both.
TEST (LoudnessAnalyzer, SideBySideMeasurementEqualsOneMeter)
{
    struct Case
    {
        double rate;
        int channels;
        double seconds;
    };
    const Case cases[] = {{8000.0, 2, 2.5}, {44100.0, 1, 4.0}, {192000.0, 2, 1.5}};
    for (const auto& c : cases)
    {
        auto buffer = makeWhiteNoise (c.channels, static_cast<int> (c.rate * c.seconds), 0.5, 3);
        // The rising level makes each stretch of the signal different, so a block left out,
        // repeated or taken in the wrong order is more likely to change the figures.
        buffer.applyGainRamp (0, buffer.getNumSamples(), 0.1f, 1.0f);

        // The lambda ends the ThreadingScope with this one measurement, so the next call runs
        // under the setting that applies outside it.
        const auto single = [&]
        {
            const ThreadingScope scope (false);
            return LoudnessAnalyzer::analyze (buffer, c.rate, nullptr);
        }();
        const auto threaded = LoudnessAnalyzer::analyze (buffer, c.rate, nullptr);
        // Exact equality holds only if both ways run the same arithmetic in the same order, so a
        // change that sums the blocks differently would fail here even when the result is as good.
        EXPECT_EQ (threaded.lufs, single.lufs) << c.rate;
        EXPECT_EQ (threaded.truePeak, single.truePeak) << c.rate;
        EXPECT_EQ (threaded.samplePeak, single.samplePeak) << c.rate;
        EXPECT_GT (single.lufs, -70.0f) << c.rate;
        // Noise nearly always peaks between two samples, so a true peak equal to the sample peak
        // would suggest that no oversampling took place.
        EXPECT_GT (single.truePeak, single.samplePeak) << c.rate;

        // Loudness alone: the same loudness, the sample peak, no true peak.
        const auto loudnessOnly =
            LoudnessAnalyzer::analyze (buffer, c.rate, nullptr, lathewise::StreamingMeterProcessor::kIntegrated);
        EXPECT_EQ (loudnessOnly.lufs, single.lufs) << c.rate;
        EXPECT_EQ (loudnessOnly.samplePeak, single.samplePeak) << c.rate;
        // A reading that was not asked for stays at the -100 floor for peaks, not at the -70 given
        // for unmeasurable input.
        EXPECT_EQ (loudnessOnly.truePeak, -100.0f) << c.rate;

        const std::atomic<bool> cancel{true};
        const auto cancelled = LoudnessAnalyzer::analyze (buffer, c.rate, &cancel);
        EXPECT_EQ (cancelled.lufs, -70.0f);
        EXPECT_EQ (cancelled.truePeak, -70.0f);
        EXPECT_EQ (cancelled.samplePeak, -70.0f);
    }
}

namespace
{
/** A WAV of buffer in memory (bits 24, or 32 for float samples) and its reader. */
std::unique_ptr<juce::AudioFormatReader> wavReaderOf (const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    // The block is filled by the writer and must outlive it. The inner scope destroys the writer
    // before the bytes are read, because the WAV header gets its final sizes and the stream its
    // last data only then.
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        // The writer takes over the stream passed as a raw pointer and deletes it when it is
        // destroyed.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate,
                                 static_cast<unsigned> (buffer.getNumChannels()), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    juce::WavAudioFormat wav;
    // The input stream is told to keep its own copy of the bytes, since the local block is gone
    // once the function returns. The reader owns the stream, and the last argument has it deleted
    // if opening fails.
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
}
} // namespace

// A file measured as it is read gives the figures of the same file held whole.
TEST (LoudnessAnalyzer, AReaderIsMeasuredLikeTheBufferItHolds)
{
    using lathewise::StreamingMeterProcessor;
    for (const bool threaded : {false, true})
    {
        const ThreadingScope scope (threaded);
        for (const double rate : {8000.0, 48000.0})
        {
            auto source = makeWhiteNoise (2, static_cast<int> (rate * 3.3), 0.5, 11);
            source.applyGainRamp (0, source.getNumSamples(), 0.05f, 1.0f);
            const auto reader = wavReaderOf (source, rate, 24);
            // The buffer is filled from the reader, not from source: writing 24 bits rounds the
            // samples, and only the rounded ones can give figures exactly equal to the streamed
            // ones.
            juce::AudioBuffer<float> held (2, static_cast<int> (reader->lengthInSamples));
            reader->read (&held, 0, held.getNumSamples(), 0, true, true);

            for (const unsigned readings :
                 {unsigned (StreamingMeterProcessor::kIntegrated),
                  unsigned (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak)})
            {
                const auto whole = LoudnessAnalyzer::analyze (held, rate, nullptr, readings);
                LoudnessAnalyzer::Result streamed{};
                // The same reader serves every pass of the loop, so each analysis has to begin at
                // the first sample wherever the previous reading ended.
                ASSERT_TRUE (LoudnessAnalyzer::analyze (*reader, nullptr, readings, streamed));
                EXPECT_EQ (streamed.lufs, whole.lufs) << rate << " " << readings;
                EXPECT_EQ (streamed.truePeak, whole.truePeak) << rate << " " << readings;
                EXPECT_EQ (streamed.samplePeak, whole.samplePeak) << rate << " " << readings;
                EXPECT_GT (streamed.lufs, -70.0f);
            }

            const std::atomic<bool> cancel{true};
            LoudnessAnalyzer::Result cancelled{};
            // A cancel is not a failed reading: the call returns true and the floor figures tell
            // that nothing was measured.
            EXPECT_TRUE (LoudnessAnalyzer::analyze (*reader, &cancel, StreamingMeterProcessor::kIntegrated, cancelled));
            EXPECT_EQ (cancelled.lufs, -70.0f);
        }

        // A sample that is not a number fails the reading.
        auto damaged = makeWhiteNoise (2, 40000, 0.5, 12);
        // The damage is in the second channel and well behind the start, so checking only the
        // first channel or the first samples would miss it.
        damaged.setSample (1, 30000, std::numeric_limits<float>::quiet_NaN());
        // 32 bits make this a float WAV; a file of integer samples could not hold a NaN.
        const auto reader = wavReaderOf (damaged, 44100.0, 32);
        LoudnessAnalyzer::Result result{};
        EXPECT_FALSE (LoudnessAnalyzer::analyze (*reader, nullptr, StreamingMeterProcessor::kIntegrated, result));
    }
}

// The progress of a measurement rises block by block to exactly 1, on one
// core or two (where it follows the slower of the two meters), whether the
// song is held or read, and changes none of the figures.
TEST (LoudnessAnalyzer, ProgressRisesToOneWithoutChangingTheFigures)
{
    using lathewise::StreamingMeterProcessor;
    constexpr double kRate = 44100.0;
    constexpr unsigned kBoth = StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak;
    struct Case
    {
        const char* name;
        int frames;
    };
    // The lengths are built from kBlockFrames so that they stay on the block boundaries if it
    // changes: less than one block, a last block of a single frame, and no remainder at all.
    const Case cases[] = {
        {"one block", 1000},
        {"a frame past 20 blocks", 20 * LoudnessAnalyzer::kBlockFrames + 1},
        {"exactly 7 blocks", 7 * LoudnessAnalyzer::kBlockFrames},
    };
    // Asks for strictly rising values, so a repeated report fails as well. The assertion leaves
    // only this lambda, not the test, but it does keep front() and back() from being called on an
    // empty list.
    const auto rising = [] (const std::vector<float>& reports, const std::string& name)
    {
        ASSERT_FALSE (reports.empty()) << name;
        for (size_t i = 1; i < reports.size(); ++i)
            EXPECT_GT (reports[i], reports[i - 1]) << name << " report " << i;
        EXPECT_GT (reports.front(), 0.0f) << name;
        EXPECT_EQ (reports.back(), 1.0f) << name;
    };
    for (const auto& c : cases)
        for (const bool threaded : {false, true})
        {
            const ThreadingScope scope (threaded);
            const auto source = makeWhiteNoise (2, c.frames, 0.3, 5);
            const std::string name = std::string (c.name) + (threaded ? ", two cores" : ", one core");
            // Rounds up to count a started block: 1000 frames give 1, one frame past 20 blocks
            // gives 21, and exactly 7 blocks stay 7.
            const int blocks = (c.frames + LoudnessAnalyzer::kBlockFrames - 1) / LoudnessAnalyzer::kBlockFrames;

            std::vector<float> reports;
            const auto plain = LoudnessAnalyzer::analyze (source, kRate, nullptr, kBoth);
            // The callback adds to the vector without a lock, so this test also depends on reports
            // coming one at a time, even with two cores at work.
            const auto watched =
                LoudnessAnalyzer::analyze (source, kRate, nullptr, kBoth, [&] (float x) { reports.push_back (x); });
            rising (reports, name);
            // Only an upper limit: with both readings the progress follows the slower meter, so a
            // finished block need not bring a report of its own. The loudness-only reading below
            // must give exactly one for each block.
            EXPECT_LE (static_cast<int> (reports.size()), blocks) << name;
            EXPECT_EQ (watched.lufs, plain.lufs) << name;
            EXPECT_EQ (watched.truePeak, plain.truePeak) << name;

            const auto reader = wavReaderOf (source, kRate, 24);
            std::vector<float> readReports;
            LoudnessAnalyzer::Result streamed{};
            ASSERT_TRUE (LoudnessAnalyzer::analyze (*reader, nullptr, StreamingMeterProcessor::kIntegrated, streamed,
                                                    [&] (float x) { readReports.push_back (x); }));
            rising (readReports, name + ", read");
            EXPECT_EQ (static_cast<int> (readReports.size()), blocks) << name;
        }
}
