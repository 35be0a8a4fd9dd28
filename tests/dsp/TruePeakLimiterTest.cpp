#include "dsp/TruePeakLimiter.h"

#include "core/Oversampling.h"

#include "AllocationCounter.h"
#include "FftTruePeak.h"
#include "NoiseSignals.h"
#include "TestSignals.h"
#include "metering/TruePeakMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using lathewise::TruePeakLimiter;
using lathewise::TruePeakMeter;

namespace
{
constexpr int kBlock = 512;
// How far under the active ceiling the limiter settles. Other expectations have the same figure
// written in: -1.12 for a -1 dBTP ceiling, -0.62 for -0.5.
const double kAimBelowCeilingDb = 0.12;

/** Runs the whole buffer through the limiter in blocks of at most kBlock. */
void limitInBlocks (TruePeakLimiter& limiter, juce::AudioBuffer<float>& buffer, int blockSize = kBlock)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int count = std::min (blockSize, buffer.getNumSamples() - start);
        // Refers to the caller's samples from start onwards, so process changes the original
        // buffer. The last block may be shorter: 5000 samples in blocks of 300 end with one of
        // 200.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, count);
        limiter.process (block);
    }
}

double truePeakDb (const juce::AudioBuffer<float>& buffer)
{
    TruePeakMeter meter (buffer.getNumChannels());
    meter.process (buffer);
    return meter.getMaxTruePeakDb();
}

juce::AudioBuffer<float> squareWave (int frames, double sampleRate, double frequencyHz, float amplitude)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The phase in cycles picks the sign. 1 kHz at 48 kHz gives 24 samples up and 24 down; a
        // quarter of the rate gives two up and two down, whose band-limited peak is about 3 dB
        // above the samples.
        const float v = std::fmod (i * frequencyHz / sampleRate, 1.0) < 0.5 ? amplitude : -amplitude;
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// With 24000 frames both channels jump at sample 8000, and the left one alone at 16000 with the
// opposite sign, so a peak in a single channel is covered too.
juce::AudioBuffer<float> impulses (int frames, float amplitude)
{
    juce::AudioBuffer<float> b (2, frames);
    b.clear();
    b.setSample (0, frames / 3, amplitude);
    b.setSample (1, frames / 3, amplitude);
    b.setSample (0, 2 * frames / 3, -amplitude); // a second one, left only
    return b;
}

/** The signal at factor times its rate, band-limited to its own Nyquist
    frequency by FFT interpolation: a song of a higher rate that carries what
    a 44.1 or 48 kHz one carries. */
juce::AudioBuffer<float> carriedUp (const juce::AudioBuffer<float>& signal, int factor)
{
    if (factor == 1)
        return signal;
    juce::AudioBuffer<float> b (signal.getNumChannels(), signal.getNumSamples() * factor);
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
    {
        const float* samples = signal.getReadPointer (ch);
        const auto up =
            lathewise::test::fftUpsample (std::vector<double> (samples, samples + signal.getNumSamples()), factor);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, static_cast<float> (up[static_cast<size_t> (i)]));
    }
    return b;
}

/** The rates the limiter is tested at, each with the factor its test signals
    are carried up by. From 88.2 kHz on the detection interpolates less (2x,
    then none: Oversampling), so that it resolves what it resolves at 44.1 and
    48 kHz and no more: there the signals are those of 44.1 and 48 kHz, carried
    up. Content above 24 kHz, which no 48 kHz song has, can then read over the
    ceiling on the 4x meter; a delivered file is still held under it by the
    export's correction on the precise reading (EmergencyCeilingTest). */
struct TestRate
{
    double rate;
    int carriedBy;
};
constexpr TestRate kTestRates[] = {{44100.0, 1}, {48000.0, 1},  {88200.0, 2},
                                   {96000.0, 2}, {176400.0, 4}, {192000.0, 4}};

/** The signal plus at least the look-ahead of silence, so every input sample leaves the limiter. */
juce::AudioBuffer<float> withTail (const juce::AudioBuffer<float>& signal, int tail)
{
    juce::AudioBuffer<float> b (signal.getNumChannels(), signal.getNumSamples() + tail);
    b.clear();
    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        b.copyFrom (ch, 0, signal, ch, 0, signal.getNumSamples());
    return b;
}
} // namespace

TEST (TruePeakLimiter, HoldsTheCeilingOnHardSignals)
{
    struct Signal
    {
        std::string name;
        std::function<juce::AudioBuffer<float> (int frames, double rate)> make;
    };
    const double pi = std::numbers::pi;
    const std::vector<Signal> signals = {
        {"full-scale noise", [] (int n, double) { return lathewise::test::makeWhiteNoise (2, n, 1.0, 31); }},
        {"+12 dB hot noise", [] (int n, double) { return lathewise::test::makeWhiteNoise (2, n, 4.0, 32); }},
        {"full-scale 1 kHz square", [] (int n, double r) { return squareWave (n, r, 1000.0, 1.0f); }},
        {"+12 dB 5 kHz square", [] (int n, double r) { return squareWave (n, r, 5000.0, 4.0f); }},
        {"full-scale square at fs/4", [] (int n, double r) { return squareWave (n, r, r / 4.0, 1.0f); }},
        {"quarter-rate sine, 0 degrees",
         [] (int n, double r) { return lathewise::test::makeSine (2, n, r, r / 4.0, 1.0, 0.0); }},
        {"quarter-rate sine, 45 degrees",
         [pi] (int n, double r) { return lathewise::test::makeSine (2, n, r, r / 4.0, 1.0, pi / 4.0); }},
        {"+12 dB quarter-rate sine, 30 degrees",
         [pi] (int n, double r) { return lathewise::test::makeSine (2, n, r, r / 4.0, 4.0, pi / 6.0); }},
        {"full-scale impulses", [] (int n, double) { return impulses (n, 1.0f); }},
        {"+12 dB impulses", [] (int n, double) { return impulses (n, 4.0f); }},
    };
    const float ceilingDb = -1.0f;
    double worstOverCeilingDb = -100.0;
    std::string worstCase;
    for (const auto [rate, factor] : kTestRates)
        for (const auto& s : signals)
        {
            const std::string name = s.name + " at " + std::to_string (static_cast<int> (rate)) + " Hz";
            TruePeakLimiter limiter;
            limiter.setCeilingDbTP (ceilingDb);
            limiter.setEnabled (true);
            limiter.prepare (rate, 2, kBlock);
            const double madeAt = rate / factor;
            const auto input = carriedUp (s.make (static_cast<int> (madeAt / 2), madeAt), factor);
            auto output = withTail (input, limiter.getLatencyInSamples());
            limitInBlocks (limiter, output);

            // At 176.4 and 192 kHz the limiter reads the raw samples alone,
            // four per 44.1 or 48 kHz period: that grid's widest gap is the 4x
            // kernel's (a quarter period) but it lies elsewhere, so on a tone
            // the 4x meter can read a few hundredths of a dB above the aim's
            // margin where the 4x detection would not.
            const double toleranceDb = lathewise::Oversampling::factorFor (rate) == 1 ? 0.05 : 0.0;
            const double outputDb = truePeakDb (output);
            EXPECT_LE (outputDb, ceilingDb + toleranceDb) << name;
            EXPECT_GT (limiter.getMaxGainReductionDb(), 0.0f) << name;
            if (outputDb - ceilingDb > worstOverCeilingDb)
            {
                worstOverCeilingDb = outputDb - ceilingDb;
                worstCase = name;
            }
        }
    // The limiter aims 0.12 dB under the ceiling; the margin left over is the
    // headroom for the gain steps' own inter-sample ringing.
    RecordProperty ("worstCase", worstCase);
    RecordProperty ("worstOverCeilingDb", std::to_string (worstOverCeilingDb));
    std::cout << "worst output true peak relative to the ceiling: " << worstOverCeilingDb << " dB (" << worstCase
              << ")\n";
}

TEST (TruePeakLimiter, GainStepsInsideHotContentRingOverTheCeiling)
{
    // The gain falls to the window minimum in one step. When that step lands in
    // audio that is itself being limited, the interpolated output between the
    // samples on either side of the step is no longer the scaled interpolation of
    // the input, and it can exceed the ceiling. These are the worst figures found
    // (dB over a -1 dBTP ceiling, measured by the engine's own meter); the export
    // refuses a master more than 0.05 dB over its ceiling.
    struct Case
    {
        const char* name;
        double sampleRate;
        double cyclesPerSample; // 0.5: samples alternating in sign
        double amplitude;
        double jumpDb;
        double measuredOverCeilingDb;
    };
    const Case cases[] = {
        {"tone at 0.2 fs, +6 dBFS jumping +12 dB, 48 kHz", 48000.0, 0.2, 2.0, 12.0, 0.0686},
        {"alternating samples, 0 dBFS jumping +24 dB, 48 kHz", 48000.0, 0.5, 1.0, 24.0, 0.6747},
        // 0.6747 while the detection interpolated 4x at 96 kHz as well; it now
        // interpolates 2x there (Oversampling), which moves this Nyquist-rate
        // case's overshoot by a few thousandths of a dB.
        {"alternating samples, 0 dBFS jumping +24 dB, 96 kHz", 96000.0, 0.5, 1.0, 24.0, 0.6713},
    };
    for (const auto& c : cases)
    {
        const int frames = static_cast<int> (c.sampleRate / 2);
        juce::AudioBuffer<float> buffer (2, frames + 500);
        buffer.clear();
        const double jump = std::pow (10.0, c.jumpDb / 20.0);
        for (int i = 0; i < frames; ++i)
        {
            const double a = i < frames / 2 ? c.amplitude : c.amplitude * jump;
            const double v = c.cyclesPerSample == 0.5
                                 ? (i % 2 == 0 ? a : -a)
                                 : a * std::sin (2.0 * std::numbers::pi * c.cyclesPerSample * i + 0.3);
            buffer.setSample (0, i, static_cast<float> (v));
            buffer.setSample (1, i, static_cast<float> (v));
        }
        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (-1.0f);
        limiter.prepare (c.sampleRate, 2, kBlock);
        limitInBlocks (limiter, buffer);
        EXPECT_NEAR (truePeakDb (buffer) + 1.0, c.measuredOverCeilingDb, 0.002) << c.name;
    }
}

TEST (TruePeakLimiter, DelaysByExactlyTheLookAheadAndPassesQuietAudioUnchanged)
{
    struct Case
    {
        double rate;
        int expectedLookAhead;
    };
    // The look-ahead fits 5 ms: 48000 x 0.005 is 240, and 220.5 at 44.1 kHz becomes 221. At 2000
    // Hz that would be only 10 samples, yet 16 are expected, so a lower bound applies.
    const Case cases[] = {{44100.0, 221}, {48000.0, 240}, {96000.0, 480}, {2000.0, 16}};
    for (const auto& c : cases)
    {
        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (-1.0f);
        limiter.prepare (c.rate, 2, kBlock);
        ASSERT_EQ (limiter.getLatencyInSamples(), c.expectedLookAhead) << c.rate;

        const auto input = lathewise::test::makeWhiteNoise (2, 5000, 0.3, 41);
        auto output = input;
        limitInBlocks (limiter, output, 300);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                // The comparison is exact: with no reduction the gain must be exactly 1, so the
                // output is zeros while the delay fills and then the shifted input, bit for bit.
                const float expected = i < c.expectedLookAhead ? 0.0f : input.getSample (ch, i - c.expectedLookAhead);
                ASSERT_EQ (output.getSample (ch, i), expected) << c.rate << " Hz, channel " << ch << ", sample " << i;
            }
        EXPECT_EQ (limiter.getMaxGainReductionDb(), 0.0f) << c.rate;
        // -1 stands for a block without any reduction, so callers must check the index before
        // using it on the reduction list.
        EXPECT_EQ (limiter.getBlockMaxGainReductionIndex(), -1) << c.rate;
        EXPECT_EQ (limiter.getBlockMaxGainReductionDb(), 0.0f) << c.rate;
        for (const float reductionDb : limiter.getBlockGainReductionDb())
            EXPECT_EQ (reductionDb, 0.0f) << c.rate;
    }
}

TEST (TruePeakLimiter, QuietAudioAfterALoudBurstPassesUnchangedOnceRecovered)
{
    for (const auto [rate, factor] : kTestRates)
    {
        const int burst = static_cast<int> (rate / 2);
        const int quiet = static_cast<int> (rate * 4);
        // White noise as a 44.1 or 48 kHz song carries it (kTestRates).
        auto input = carriedUp (lathewise::test::makeWhiteNoise (2, (burst + quiet) / factor, 0.25, 51), factor);
        input.applyGain (0, burst, 16.0f); // +24 dB: 0.5 s at 4x full scale

        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (-1.0f);
        limiter.prepare (rate, 2, kBlock);
        const int lookAhead = limiter.getLatencyInSamples();
        auto output = input;
        limitInBlocks (limiter, output);

        // The first output sample from which on everything equals the delayed input.
        int lastDifferent = -1;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = lookAhead; i < output.getNumSamples(); ++i)
                if (output.getSample (ch, i) != input.getSample (ch, i - lookAhead))
                    lastDifferent = std::max (lastDifferent, i);
        const double recoverySec = (lastDifferent + 1 - lookAhead - burst) / rate;
        // With a 100 ms release the gain is within a float step of 1 after about
        // 17 time constants.
        EXPECT_GT (recoverySec, 0.5) << rate;
        EXPECT_LT (recoverySec, 2.5) << rate;
        EXPECT_LE (truePeakDb (output), -1.0) << rate;
    }
}

TEST (TruePeakLimiter, SquareWaveSettlesUnderTheAimAndReportsItsReduction)
{
    constexpr double kRate = 48000.0;
    TruePeakLimiter limiter;
    limiter.setCeilingDbTP (-1.0f);
    limiter.prepare (kRate, 2, kBlock);
    auto output = squareWave (100 * kBlock, kRate, 1000.0, 1.0f);
    limitInBlocks (limiter, output);

    juce::AudioBuffer<float> settled (output.getArrayOfWritePointers(), 2, 4800, output.getNumSamples() - 4800);
    EXPECT_LE (truePeakDb (settled), -1.12 + 1e-6);
    // A full-scale square has sample peaks at 0 dBFS, so reaching the -1.12 dB aim takes at least
    // 1.12 dB of reduction.
    EXPECT_GE (limiter.getMaxGainReductionDb(), 1.12f);
    EXPECT_GE (limiter.getBlockMaxGainReductionDb(), 1.12f);
    EXPECT_GE (limiter.getBlockMaxGainReductionIndex(), 0);
    ASSERT_EQ (limiter.getBlockGainReductionDb().size(), static_cast<size_t> (kBlock));
    EXPECT_EQ (limiter.getBlockGainReductionDb()[static_cast<size_t> (limiter.getBlockMaxGainReductionIndex())],
               limiter.getBlockMaxGainReductionDb());

    limiter.reset();
    EXPECT_EQ (limiter.getMaxGainReductionDb(), 0.0f);
    EXPECT_EQ (limiter.getBlockMaxGainReductionIndex(), -1);
}

TEST (TruePeakLimiter, DisabledLimiterHoldsTheEmergencyCeiling)
{
    for (float ceilingDb : {-6.0f, -1.0f, 0.0f, 3.0f})
    {
        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (ceilingDb);
        limiter.setEnabled (false);
        limiter.prepare (48000.0, 2, kBlock);
        auto output = withTail (lathewise::test::makeWhiteNoise (2, 24000, 2.0, 61), limiter.getLatencyInSamples());
        limitInBlocks (limiter, output);
        // Noise at about +6 dBFS must end between -1.0 and -0.07 dBTP. Obeying the set -6 or -1
        // would aim at -6.12 or -1.12 and fail the lower check; obeying 3 would fail this one.
        EXPECT_LE (truePeakDb (output), -kAimBelowCeilingDb + 0.05) << ceilingDb;
        EXPECT_GE (truePeakDb (output), -1.0) << ceilingDb << ": limited at -0.12 dBTP, not at the set ceiling";
    }
}

TEST (TruePeakLimiter, LoweredEmergencyCeilingIsHeldOnlyWhileDisabled)
{
    struct Case
    {
        const char* name;
        float emergencyDb;
        bool setBeforePrepare; // prepare and reset keep it
        bool enabled;
        float ceilingDb;
        double expectedAimDb; // where the 4x peak settles: 0.12 dB under the active ceiling
    };
    const Case cases[] = {
        {"emergency -0.5 dBTP, set after prepare", -0.5f, false, false, -6.0f, -0.62},
        {"emergency -2 dBTP, set before prepare", -2.0f, true, false, -6.0f, -2.12},
        {"emergency back at 0 dBTP", 0.0f, true, false, -6.0f, -0.12},
        {"enabled: the requested ceiling, whatever the emergency one", -3.0f, true, true, -1.0f, -1.12},
    };
    for (const auto& c : cases)
    {
        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (c.ceilingDb);
        limiter.setEnabled (c.enabled);
        // The setter runs on either side of prepare, and reset follows in both orders, so a
        // prepare or reset that put the emergency ceiling back to its default would show up.
        if (c.setBeforePrepare)
            limiter.setEmergencyCeilingDbTP (c.emergencyDb);
        limiter.prepare (48000.0, 2, kBlock);
        if (! c.setBeforePrepare)
            limiter.setEmergencyCeilingDbTP (c.emergencyDb);
        limiter.reset();
        auto output = withTail (lathewise::test::makeWhiteNoise (2, 24000, 2.0, 61), limiter.getLatencyInSamples());
        limitInBlocks (limiter, output);
        // The window tells the ceilings apart: an aim of -0.62 accepts -1.12 to -0.57, while the
        // requested -6 would settle near -6.12. In the enabled case the emergency -3 would land
        // near -3.12.
        EXPECT_LE (truePeakDb (output), c.expectedAimDb + 0.05) << c.name;
        EXPECT_GE (truePeakDb (output), c.expectedAimDb - 0.5) << c.name << ": limited at another ceiling";
    }
}

TEST (TruePeakLimiter, ChannelsAndBlocksBeyondThePreparedSizes)
{
    constexpr double kRate = 48000.0;
    TruePeakLimiter limiter;
    limiter.setCeilingDbTP (-1.0f);
    limiter.prepare (kRate, 2, 100);

    auto input = lathewise::test::makeWhiteNoise (3, 1000, 2.0, 71);
    auto output = input;
    limiter.process (output); // 1000 samples into a limiter prepared for blocks of 100
    // The third channel is beyond the two prepared, so it is neither limited nor delayed: the same
    // index is compared, and it runs ahead of the others by the look-ahead.
    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i)) << "third channel, sample " << i;
    EXPECT_EQ (limiter.getBlockGainReductionDb().size(), size_t{100});
    EXPECT_GE (limiter.getBlockMaxGainReductionIndex(), 0);
    EXPECT_GT (limiter.getMaxGainReductionDb(), 0.0f);
    // -1 dBFS is a factor of 0.891, so 0.9 sits just above the ceiling; noise of amplitude 2.0
    // left unlimited past the first 100 samples would exceed it.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (output.getMagnitude (ch, 0, output.getNumSamples()), 0.9f) << "the whole buffer was limited";

    // An unprepared limiter leaves the audio alone.
    TruePeakLimiter unprepared;
    auto untouched = input;
    unprepared.process (untouched);
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (untouched.getSample (0, i), input.getSample (0, i));
    EXPECT_EQ (unprepared.getLatencyInSamples(), 0);
}

TEST (TruePeakLimiter, ProcessAllocatesNothing)
{
    TruePeakLimiter limiter;
    limiter.setCeilingDbTP (-1.0f);
    limiter.prepare (44100.0, 2, kBlock);
    auto buffer = lathewise::test::makeWhiteNoise (2, kBlock, 3.0, 81);
    // Counting starts after setup, because prepare and the noise buffer may allocate. The first
    // pass limits noise at three times full scale; later passes get the previous pass's output.
    lathewise::test::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        limiter.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (TruePeakLimiter, BlockSizesChangeNoSampleNorTheLargestReduction)
{
    // Noise limited in one call and in blocks of other sizes (one sample, a
    // prime, a small and a large power of two, blocks beyond the prepared
    // size) must come out identical: the limiter streams.
    constexpr double kRate = 48000.0;
    const auto input = lathewise::test::makeWhiteNoise (2, 40000, 1.6, 19);
    // Each run gets a new limiter and its own copy of the input, so no gain or delay state passes
    // between the runs being compared.
    const auto limited = [&] (int blockSize, int preparedBlock)
    {
        TruePeakLimiter limiter;
        limiter.setCeilingDbTP (-1.0f);
        limiter.prepare (kRate, 2, preparedBlock);
        auto output = input;
        limitInBlocks (limiter, output, blockSize);
        return std::make_pair (output, limiter.getMaxGainReductionDb());
    };
    const auto [whole, wholeReductionDb] = limited (input.getNumSamples(), input.getNumSamples());
    // Without real limiting the comparison would prove little: the noise peaks near +4.1 dBFS and
    // must have been pulled down by more than 3 dB.
    ASSERT_GT (wholeReductionDb, 3.0f);
    struct Case
    {
        int blockSize, preparedBlock;
    };
    // 997 leaves a last block of 120 samples, 32768 one of 7232, and 5000 is five times its
    // prepared size.
    for (const auto c : {Case{1, 1}, Case{997, 997}, Case{64, 64}, Case{32768, 32768}, Case{5000, 1000}})
    {
        const auto [blocks, reductionDb] = limited (c.blockSize, c.preparedBlock);
        EXPECT_EQ (reductionDb, wholeReductionDb) << "blocks of " << c.blockSize;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (blocks.getSample (ch, i), whole.getSample (ch, i))
                    << "blocks of " << c.blockSize << ", channel " << ch << " at " << i;
    }
}

// The two halves a block pipeline runs as separate steps, detect up to
// kDetectedBlocks - 1 blocks ahead of applyDetected, give the samples and
// the statistics of process, block for block.
TEST (TruePeakLimiter, DetectingAheadThenApplyingGivesTheSamplesOfProcess)
{
    constexpr double kRate = 96000.0;
    constexpr int kBlocks = 40;
    const auto input = lathewise::test::makeWhiteNoise (2, kBlocks * kBlock, 1.8, 23);
    auto expected = input;
    TruePeakLimiter whole;
    whole.setCeilingDbTP (-1.0f);
    whole.prepare (kRate, 2, kBlock);
    std::vector<float> expectedMaxDb;
    std::vector<int> expectedMaxIndex;
    for (int b = 0; b < kBlocks; ++b)
    {
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, b * kBlock, kBlock);
        whole.process (block);
        expectedMaxDb.push_back (whole.getBlockMaxGainReductionDb());
        expectedMaxIndex.push_back (whole.getBlockMaxGainReductionIndex());
    }
    ASSERT_GT (whole.getMaxGainReductionDb(), 3.0f);

    for (int lead : {0, 1, 4, TruePeakLimiter::kDetectedBlocks - 1})
    {
        auto output = input;
        TruePeakLimiter halves;
        halves.setCeilingDbTP (-1.0f);
        halves.prepare (kRate, 2, kBlock);
        const auto blockAt = [&] (int b)
        { return juce::AudioBuffer<float> (output.getArrayOfWritePointers(), 2, b * kBlock, kBlock); };
        int detected = 0;
        for (int b = 0; b < kBlocks; ++b)
        {
            for (; detected < std::min (kBlocks, b + 1 + lead); ++detected)
            {
                auto ahead = blockAt (detected);
                halves.detect (ahead);
            }
            auto block = blockAt (b);
            halves.applyDetected (block);
            ASSERT_EQ (halves.getBlockMaxGainReductionDb(), expectedMaxDb[(size_t)b]) << lead << " ahead, block " << b;
            ASSERT_EQ (halves.getBlockMaxGainReductionIndex(), expectedMaxIndex[(size_t)b])
                << lead << " ahead, block " << b;
        }
        EXPECT_EQ (halves.getMaxGainReductionDb(), whole.getMaxGainReductionDb()) << lead;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i))
                    << lead << " ahead, channel " << ch << " at " << i;
    }
}

// A block longer than the prepared size, detected then applied at once, is
// limited as process limits it.
TEST (TruePeakLimiter, ALongerBlockThroughTheTwoHalvesIsLimitedWhole)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 7 * kBlock, 2.0, 29);
    auto expected = input, output = input;
    TruePeakLimiter whole, halves;
    for (auto* limiter : {&whole, &halves})
    {
        limiter->setCeilingDbTP (-1.0f);
        limiter->prepare (48000.0, 2, kBlock);
    }
    for (int start = 0; start < input.getNumSamples(); start += 3 * kBlock + 11)
    {
        const int count = std::min (3 * kBlock + 11, input.getNumSamples() - start);
        juce::AudioBuffer<float> a (expected.getArrayOfWritePointers(), 2, start, count);
        whole.process (a);
        juce::AudioBuffer<float> b (output.getArrayOfWritePointers(), 2, start, count);
        halves.detect (b);
        halves.applyDetected (b);
        ASSERT_EQ (halves.getBlockMaxGainReductionDb(), whole.getBlockMaxGainReductionDb()) << "from " << start;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " at " << i;
}
