/*
 * Runs buffers through the hiss generator and judges it by the samples that come out. Several
 * tests feed silence through hissOnSilence, so the output is the hiss itself; others compare with
 * the known input or subtract it. Level and spectrum are held against mean squares computed from
 * frequency responses alone. The remaining comparisons rely on repeatable noise: a fresh or reset
 * instance starts the same sequence again, so two runs can be matched sample by sample even when
 * block size, amount or channel count differs.
 */
#include "dsp/TapeHiss.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "StressSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using lathewise::TapeHiss;
namespace test = lathewise::test;
using lathewise::test::processInBlocks;

namespace
{
// Builds a new instance on each call, so every returned buffer starts at the first sample of the
// same noise sequence. That is what lets callers compare buffers made with different amounts,
// channel counts or lengths.
juce::AudioBuffer<float> hissOnSilence (double rate, float amount, int channels, int frames, int blockSize = 2048)
{
    TapeHiss hiss;
    hiss.prepare (rate);
    hiss.setAmount (amount);
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();
    processInBlocks (hiss, buffer, blockSize);
    return buffer;
}

juce::AudioBuffer<float> quietNoise (int channels, int frames)
{
    // front() gives a reference into a temporary vector. Moving from it into a value takes the
    // samples before that vector is destroyed at the end of the statement; binding a reference
    // here would leave it dangling.
    auto buffer = std::move (test::makeStressSignals (channels, frames, 7).front().buffer);
    buffer.applyGain (0.3f);
    return buffer;
}

// Second-order Butterworth state-variable filter: trapezoidal integrators, so
// the bilinear transform with the cutoff prewarped.
std::complex<double> svfResponse (bool highPass, double omega, double cutoffHz, double rate)
{
    // Scaled so that warped is 1 at the cutoff. There s is j, s * s + 1 cancels and the magnitude
    // is 1 / sqrt 2, or -3 dB, for both the high-pass and the low-pass form.
    const double warped = std::tan (omega / 2.0) / std::tan (std::numbers::pi * cutoffHz / rate);
    const std::complex<double> s (0.0, warped);
    return (highPass ? s * s : std::complex<double> (1.0)) / (s * s + std::numbers::sqrt2 * s + 1.0);
}

// The pair pins down the spectrum as well as the loudness: differencing weights high frequencies
// more, so a wrong band edge shifts the ratio of the two even where the total power happens to
// agree.
struct HissPower
{
    double power;           // mean square of the hiss per unit level
    double differencePower; // mean square of its first difference
};

// Mean square of uniform white noise in -1..1 (variance 1/3) after the
// three-pole pink filter, the 0.05 scale and the band filters, from the
// frequency responses alone.
HissPower expectedHissPower (double rate)
{
    // Both edges are held to 0.45 of the rate. At 22050 Hz the low-pass moves down to 9922.5 Hz
    // while the high-pass stays at 4000 Hz; at 8000 Hz both land on 3600 Hz, so the expected band
    // narrows to a peak around one frequency.
    const double highPassHz = std::min (4000.0, 0.45 * rate);
    const double lowPassHz = std::min (14000.0, 0.45 * rate);
    const int points = 1 << 16;
    HissPower result{0.0, 0.0};
    for (int k = 0; k < points; ++k)
    {
        // Midpoints of equal slices of 0..pi. They stay clear of omega = pi, where tan (omega / 2)
        // in svfResponse has no finite value.
        const double omega = std::numbers::pi * (k + 0.5) / points;
        const auto z1 = std::polar (1.0, -omega);
        const auto pink =
            0.099046 / (1.0 - 0.99765 * z1) + 0.2965164 / (1.0 - 0.963 * z1) + 1.0526913 / (1.0 - 0.57 * z1) + 0.1848;
        const auto h =
            0.05 * pink * svfResponse (true, omega, highPassHz, rate) * svfResponse (false, omega, lowPassHz, rate);
        result.power += std::norm (h);
        // A first difference x[i] - x[i - 1] has the response 1 - z1, so it joins the cascade as
        // one more factor.
        result.differencePower += std::norm (h * (1.0 - z1));
    }
    // Dividing by the number of points turns the sum into the average of the squared magnitude
    // over frequency. For white input that average times the variance is the output's mean square.
    result.power *= (1.0 / 3.0) / points;
    result.differencePower *= (1.0 / 3.0) / points;
    return result;
}
} // namespace

TEST (TapeHiss, LevelAndBandMatchTheFilteredPinkNoise)
{
    struct Case
    {
        const char* name;
        double rate;
        float amount;
    };
    const Case cases[] = {
        {"44.1 kHz, amount 1", 44100.0, 1.0f},       {"44.1 kHz, amount 0.5", 44100.0, 0.5f},
        {"96 kHz, amount 1", 96000.0, 1.0f},         {"22.05 kHz, low-pass limited", 22050.0, 1.0f},
        {"8 kHz, both edges limited", 8000.0, 1.0f},
    };

    for (const auto& c : cases)
    {
        // Four seconds of noise keep the random spread of the measured level well inside the 2 %
        // tolerance.
        const int frames = static_cast<int> (4.0 * c.rate);
        const auto buffer = hissOnSilence (c.rate, c.amount, 1, frames);

        double power = 0.0;
        double differencePower = 0.0;
        const auto* x = buffer.getReadPointer (0);
        const int skip = static_cast<int> (0.1 * c.rate); // the band filters settle
        for (int i = skip; i < frames; ++i)
        {
            power += static_cast<double> (x[i]) * x[i];
            // The loop starts at skip, which is 800 even at 8 kHz, so x[i - 1] stays inside the
            // buffer.
            const double d = static_cast<double> (x[i]) - x[i - 1];
            differencePower += d * d;
        }
        power /= frames - skip;
        differencePower /= frames - skip;

        // In silence the music factor is 0.7; the level is -72 dB + 24 dB x amount.
        const double level = 0.7 * std::pow (10.0, (24.0 * c.amount - 72.0) / 20.0);
        const auto expected = expectedHissPower (c.rate);
        EXPECT_NEAR (std::sqrt (power), level * std::sqrt (expected.power), 0.02 * level * std::sqrt (expected.power))
            << c.name;
        EXPECT_NEAR (std::sqrt (differencePower), level * std::sqrt (expected.differencePower),
                     0.02 * level * std::sqrt (expected.differencePower))
            << c.name;
    }
}

// The same seed gives the same noise, so hiss at two amounts differs only by
// the level ratio, sample for sample.
TEST (TapeHiss, AmountSetsTheLevelInDecibels)
{
    struct Case
    {
        const char* name;
        float amount;
        float requested;
    };
    // The last case requests 3 but is expected to sound like 1. The third lies just above the
    // amount at which the hiss switches off, and there the decibel law still holds: the level is
    // close to -72 dB rather than fading to nothing.
    const Case cases[] = {
        {"full", 1.0f, 1.0f},
        {"quarter", 0.25f, 0.25f},
        {"just above the floor", 0.0002f, 0.0002f},
        {"clamped high", 1.0f, 3.0f},
    };

    const double rate = 48000.0;
    const int frames = 24000;
    const auto reference = hissOnSilence (rate, 0.5f, 1, frames);
    for (const auto& c : cases)
    {
        const auto buffer = hissOnSilence (rate, c.requested, 1, frames);
        // Relative to amount 0.5, amount 1 is +12 dB, a ratio of about 3.98, and amount 0.25 is -6
        // dB, about 0.501.
        const double ratio = std::pow (10.0, 24.0 * (c.amount - 0.5) / 20.0);
        for (int i = 0; i < frames; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), ratio * reference.getSample (0, i),
                         1.0e-5 * ratio * std::abs (reference.getSample (0, i)) + 1.0e-12)
                << c.name << " sample " << i;
    }
}

TEST (TapeHiss, BelowTheFloorNothingChanges)
{
    // 0.00009 is off while 0.0002 is audible in the test above, so the switching point lies
    // between them. A negative amount must act as off too.
    for (const float amount : {0.0f, 0.00009f, -1.0f})
    {
        TapeHiss hiss;
        hiss.prepare (44100.0);
        hiss.setAmount (amount);
        auto buffer = quietNoise (2, 8192);
        const auto input = buffer;
        processInBlocks (hiss, buffer);
        EXPECT_TRUE (test::samplesEqual (buffer, input)) << "amount " << amount;
    }
}

// The three runs use different block sizes, and the third sets the amount before prepare rather
// than after. Equality therefore also shows that block boundaries do not affect the noise, that
// reset keeps the amount, and that prepare does not discard it.
TEST (TapeHiss, RepeatsSampleForSampleAfterResetAndPrepare)
{
    TapeHiss hiss;
    hiss.prepare (44100.0);
    hiss.setAmount (0.8f);

    auto first = quietNoise (2, 20000);
    processInBlocks (hiss, first);

    hiss.reset();
    auto second = quietNoise (2, 20000);
    processInBlocks (hiss, second, 333);

    TapeHiss other;
    other.setAmount (0.8f);
    other.prepare (44100.0);
    auto third = quietNoise (2, 20000);
    processInBlocks (other, third, 4096);

    EXPECT_TRUE (test::samplesEqual (first, second));
    EXPECT_TRUE (test::samplesEqual (first, third));
    // Guards against an empty success: the three runs would also agree if no hiss were added.
    EXPECT_FALSE (test::samplesEqual (first, quietNoise (2, 20000)));
}

// Channel 0 carries the hiss, channel 1 the same hiss times 0.97, and a third channel stays
// untouched. Exact comparison works because the input is silent, so adding the hiss to it causes
// no rounding.
TEST (TapeHiss, ChannelLayouts)
{
    const double rate = 44100.0;
    const int frames = 8192;
    const auto mono = hissOnSilence (rate, 1.0f, 1, frames);
    const auto stereo = hissOnSilence (rate, 1.0f, 2, frames);
    const auto threeChannels = hissOnSilence (rate, 1.0f, 3, frames);

    for (int i = 0; i < frames; ++i)
    {
        ASSERT_EQ (stereo.getSample (0, i), mono.getSample (0, i)) << i;
        ASSERT_EQ (stereo.getSample (1, i), 0.97f * stereo.getSample (0, i)) << i;
        ASSERT_EQ (threeChannels.getSample (1, i), stereo.getSample (1, i)) << i;
        ASSERT_EQ (threeChannels.getSample (2, i), 0.0f) << i;
    }
    EXPECT_GT (mono.getMagnitude (0, 0, frames), 0.0f);
}

// The hiss is 1/0.7 times louder once the music's level reaches 0.25.
TEST (TapeHiss, FollowsTheMusicLevel)
{
    struct Case
    {
        const char* name;
        int channels;
        float left, right; // constant input
    };
    const Case cases[] = {
        {"stereo at 0.5", 2, 0.5f, 0.5f},
        {"stereo, mean of magnitudes 0.3", 2, 0.8f, -0.2f},
        {"mono at -0.5", 1, -0.5f, 0.0f},
    };

    const double rate = 44100.0;
    const int frames = 44100;
    // A mono reference serves the stereo cases too, since channel 0 receives the same hiss in both
    // layouts.
    const auto silent = hissOnSilence (rate, 1.0f, 1, frames);
    for (const auto& c : cases)
    {
        TapeHiss hiss;
        hiss.prepare (rate);
        hiss.setAmount (1.0f);
        juce::AudioBuffer<float> buffer (c.channels, frames);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), c.left, frames);
        if (c.channels > 1)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (1), c.right, frames);
        processInBlocks (hiss, buffer);

        // The 50 ms follower passes 0.25 within about 60 ms; check after 0.2 s.
        for (int i = static_cast<int> (0.2 * rate); i < frames; ++i)
            ASSERT_NEAR (buffer.getSample (0, i) - c.left, silent.getSample (0, i) / 0.7f, 2.0e-7f)
                << c.name << " sample " << i;
    }
}

// A block without channels still moves the noise generator and the filters on.
TEST (TapeHiss, BlocksWithoutChannelsAdvanceTheNoise)
{
    const double rate = 44100.0;
    const auto continuous = hissOnSilence (rate, 1.0f, 1, 3000);

    TapeHiss hiss;
    hiss.prepare (rate);
    hiss.setAmount (1.0f);
    // Holds no channel but still reports 1000 samples, which is the count the generator has to
    // advance by. The next block must then continue at sample 1000 of the uninterrupted run.
    juce::AudioBuffer<float> empty (0, 1000);
    hiss.process (empty);
    juce::AudioBuffer<float> rest (1, 2000);
    rest.clear();
    hiss.process (rest);

    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (rest.getSample (0, i), continuous.getSample (0, 1000 + i)) << i;
}

TEST (TapeHiss, FiniteOnStressSignalsAtEveryRate)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        for (auto& [name, buffer] : test::makeStressSignals (2, static_cast<int> (rate / 2)))
        {
            TapeHiss hiss;
            hiss.prepare (rate);
            hiss.setAmount (1.0f);
            // Copied before processing, which works in place, so that the input can be subtracted
            // below.
            const auto input = buffer;
            processInBlocks (hiss, buffer);
            EXPECT_TRUE (test::allFinite (buffer)) << name << " at " << rate;
            // Leaves what was added to channel 0. The bound catches filters that grow without ever
            // reaching infinity, which the finiteness check alone would let through.
            buffer.addFrom (0, 0, input, 0, 0, buffer.getNumSamples(), -1.0f);
            EXPECT_LT (buffer.getMagnitude (0, 0, buffer.getNumSamples()), 0.05f) << name << " at " << rate;
        }
    }
}

TEST (TapeHiss, ProcessAllocatesNothing)
{
    TapeHiss hiss;
    hiss.prepare (44100.0);
    hiss.setAmount (1.0f);
    auto buffer = quietNoise (2, 2048);

    // Created after the instance and the buffer, so their own allocations are not counted. The
    // reset between the two blocks is covered as well.
    test::AllocationCounter counter;
    hiss.process (buffer);
    hiss.reset();
    hiss.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
