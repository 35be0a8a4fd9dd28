/*
 * Checks a stereo processor that reshapes the side signal (L - R) / 2 and leaves the mid (L + R) /
 * 2 alone. Test signals are built from a known mid and side, run through the processor in place,
 * then split again and compared with a closed form: a linear gain ramp for width, a Butterworth
 * response for the folded bands. Call order matters: setters called after prepare start a 40 ms
 * glide, while values set before it hold from the first sample. The remaining tests cover
 * untouched output, the mono sum, bounded output and allocation.
 */
#include "dsp/StereoTools.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "SineFit.h"
#include "StressSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using lathewise::StereoTools;
namespace test = lathewise::test;
using lathewise::test::processInBlocks;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kRampSamples = 1764; // 40 ms at 44.1 kHz

// Response of a second-order Butterworth state-variable filter (trapezoidal
// integrators, so the bilinear transform with the cutoff prewarped).
std::complex<double> svfResponse (bool highPass, double hz, double cutoffHz, double rate)
{
    // Frequency relative to the cutoff, both prewarped. At hz = cutoffHz omega is 1, so s = j, the
    // denominator is j sqrt 2 and either response has magnitude 0.707. Both frequencies must stay
    // below rate / 2, where the tangent has its pole.
    const double omega = std::tan (std::numbers::pi * hz / rate) / std::tan (std::numbers::pi * cutoffHz / rate);
    const std::complex<double> s (0.0, omega);
    const auto denominator = s * s + std::numbers::sqrt2 * s + 1.0;
    return (highPass ? s * s : std::complex<double> (1.0)) / denominator;
}

// Left is mid + side and right is mid - side, so half the sum and half the difference of the
// channels give the two tones back. Peaks can reach midAmp + sideAmp.
juce::AudioBuffer<float> makeStereo (int frames, double rate, double midHz, double midAmp, double sideHz,
                                     double sideAmp)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double mid = midAmp * std::sin (2.0 * std::numbers::pi * midHz * i / rate);
        const double side = sideAmp * std::sin (2.0 * std::numbers::pi * sideHz * i / rate);
        buffer.setSample (0, i, static_cast<float> (mid + side));
        buffer.setSample (1, i, static_cast<float> (mid - side));
    }
    return buffer;
}

juce::AudioBuffer<float> makeNoise (int channels, int frames)
{
    // Only the first stress signal is used. The list must not be empty, since front() would then
    // be undefined.
    return std::move (test::makeStressSignals (channels, frames).front().buffer);
}
} // namespace

TEST (StereoTools, NeutralSettingsAndMonoBuffersAreUntouched)
{
    struct Case
    {
        const char* name;
        int channels;
        float monoLow, monoHigh, width;
        bool setBeforePrepare; // prepare starts the ramps at the set values
    };
    // 1 + 5e-7 is still distinct from 1 in float, so the second row really exercises the
    // tolerance. The last row turns everything on, but a single channel has no side signal to
    // change.
    const Case cases[] = {
        {"stereo, neutral", 2, 0.0f, 0.0f, 1.0f, false},
        {"stereo, width within tolerance", 2, 0.0f, 0.0f, 1.0f + 5.0e-7f, true},
        {"stereo, amounts at the floor", 2, 0.0001f, 0.00005f, 1.0f, true},
        {"mono, everything on", 1, 1.0f, 1.0f, 1.5f, false},
    };

    for (const auto& c : cases)
    {
        StereoTools tools;
        if (! c.setBeforePrepare)
            tools.prepare (kRate);
        tools.setMonoLow (c.monoLow, 120.0f);
        tools.setMonoHigh (c.monoHigh, 10000.0f);
        tools.setWidth (c.width);
        if (c.setBeforePrepare)
            tools.prepare (kRate);
        // Three glide lengths, so the comparison covers both the time a glide would take and the
        // settled state after it.
        auto buffer = makeNoise (c.channels, 3 * kRampSamples);
        const auto input = buffer;
        processInBlocks (tools, buffer);
        EXPECT_TRUE (test::samplesEqual (buffer, input)) << c.name;
    }
}

TEST (StereoTools, WidthScalesTheSideSignalAfterAFortyMillisecondGlide)
{
    struct Case
    {
        const char* name;
        float requested;
        float expectedSideGain;
    };
    // The last two rows show the clamp: requests of 3.0 and -1.0 must land on 1.5 and 0.5.
    const Case cases[] = {
        {"wide", 1.5f, 1.5f},     {"narrow", 0.5f, 0.5f},      {"slightly wide", 1.2f, 1.2f},
        {"too wide", 3.0f, 1.5f}, {"too narrow", -1.0f, 0.5f},
    };

    for (const auto& c : cases)
    {
        StereoTools tools;
        tools.prepare (kRate);
        tools.setWidth (c.requested);

        // L = 1, R = 0: mid 0.5, side 0.5.
        juce::AudioBuffer<float> buffer (2, 2 * kRampSamples);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 1.0f, buffer.getNumSamples());
        buffer.clear (1, 0, buffer.getNumSamples());
        processInBlocks (tools, buffer, 512);

        // First sample, half way, end of the glide, and well after it, where the gain must hold.
        for (int i : {0, kRampSamples / 2 - 1, kRampSamples - 1, 2 * kRampSamples - 1})
        {
            // The ramp steps before it is applied, hence i + 1: sample 0 already carries 1/1764 of
            // the change. For the wide case sample 881 has progress 0.5 and side gain 1.25, giving
            // 1.125 on the left and -0.125 on the right.
            const float progress = std::min (static_cast<float> (i + 1) / kRampSamples, 1.0f);
            const float sideGain = 1.0f + (c.expectedSideGain - 1.0f) * progress;
            // One ramp step moves the output by at least 0.5 x 0.2 / 1764 = 5.7e-5, just over the
            // tolerance, so a glide that is one sample early or late shows up.
            EXPECT_NEAR (buffer.getSample (0, i), 0.5f + 0.5f * sideGain, 5.0e-5f) << c.name << " sample " << i;
            EXPECT_NEAR (buffer.getSample (1, i), 0.5f - 0.5f * sideGain, 5.0e-5f) << c.name << " sample " << i;
        }
    }
}

// A pure side tone and an unrelated mid tone: the side tone must come out with
// the analytic response of the split, the mid tone untouched.
TEST (StereoTools, FoldedBandsFollowTheSplitResponse)
{
    struct Case
    {
        const char* name;
        float monoLow, lowHz, monoHigh, highHz, sideHz;
        double rate;
    };
    const Case cases[] = {
        {"mono below 120 Hz, 20 Hz side", 1.0f, 120.0f, 0.0f, 10000.0f, 20.0, kRate},
        {"mono below 120 Hz, 30 Hz side", 1.0f, 120.0f, 0.0f, 10000.0f, 30.0, kRate},
        {"mono below 120 Hz, 60 Hz side", 1.0f, 120.0f, 0.0f, 10000.0f, 60.0, kRate},
        {"mono below 120 Hz, at the split", 1.0f, 120.0f, 0.0f, 10000.0f, 120.0, kRate},
        {"mono below 120 Hz, 1 kHz side", 1.0f, 120.0f, 0.0f, 10000.0f, 1000.0, kRate},
        {"half mono below 120 Hz, 60 Hz side", 0.5f, 120.0f, 0.0f, 10000.0f, 60.0, kRate},
        {"mono below 80 Hz, 200 Hz side", 1.0f, 80.0f, 0.0f, 10000.0f, 200.0, kRate},
        {"split clamped to 250 Hz", 1.0f, 1000.0f, 0.0f, 10000.0f, 250.0, kRate},
        {"split clamped to 40 Hz", 1.0f, 5.0f, 0.0f, 10000.0f, 40.0, kRate},
        {"mono above 10 kHz, 16 kHz side", 0.0f, 120.0f, 1.0f, 10000.0f, 16000.0, kRate},
        {"mono above 10 kHz, 1 kHz side", 0.0f, 120.0f, 1.0f, 10000.0f, 1000.0, kRate},
        {"half mono above 10 kHz, 12 kHz side", 0.0f, 120.0f, 0.5f, 10000.0f, 12000.0, kRate},
        {"mono above 16 kHz at 48 kHz", 0.0f, 120.0f, 1.0f, 16000.0f, 20000.0, 48000.0},
        {"mono above 3.6 kHz at 8 kHz", 0.0f, 120.0f, 1.0f, 10000.0f, 3000.0, 8000.0},
    };

    for (const auto& c : cases)
    {
        StereoTools tools;
        tools.prepare (c.rate);
        tools.setMonoLow (c.monoLow, c.lowHz);
        tools.setMonoHigh (c.monoHigh, c.highHz);

        const double midHz = 440.0;
        const int frames = static_cast<int> (3.0 * c.rate);
        auto buffer = makeStereo (frames, c.rate, midHz, 0.25, c.sideHz, 0.5);
        processInBlocks (tools, buffer);

        const double lowCutoff = std::clamp (static_cast<double> (c.lowHz), 40.0, 250.0);
        // The rate limit must come last because it can undercut the 6 kHz floor: at 8 kHz a
        // request of 10 kHz becomes 3600 Hz. At 48 kHz the limit is 21.6 kHz and 16 kHz passes
        // unchanged.
        const double highCutoff =
            std::min (std::clamp (static_cast<double> (c.highHz), 6000.0, 16000.0), 0.45 * c.rate);
        // The dry and filtered parts must be summed as complex numbers, since the filter shifts
        // phase. For half mono below 120 Hz and a 60 Hz side, the filter's magnitude is 0.24 and
        // the blend comes to 0.42; adding magnitudes alone would give 0.62.
        std::complex<double> expected (1.0);
        if (c.monoLow > 0.0f)
            expected *=
                (1.0 - c.monoLow) + static_cast<double> (c.monoLow) * svfResponse (true, c.sideHz, lowCutoff, c.rate);
        if (c.monoHigh > 0.0f)
            expected *= (1.0 - c.monoHigh)
                        + static_cast<double> (c.monoHigh) * svfResponse (false, c.sideHz, highCutoff, c.rate);

        // Measure the last second, well after the 40 ms glides and the filters settle.
        const int start = frames - static_cast<int> (c.rate);
        // One second holds a whole number of cycles of every tone used here, as all are whole
        // hertz, so the 440 Hz mid and the side tone do not disturb each other's fit.
        const int count = static_cast<int> (c.rate);
        std::vector<float> side (static_cast<size_t> (count)), mid (static_cast<size_t> (count));
        for (int i = 0; i < count; ++i)
        {
            side[static_cast<size_t> (i)] = 0.5f * (buffer.getSample (0, start + i) - buffer.getSample (1, start + i));
            mid[static_cast<size_t> (i)] = 0.5f * (buffer.getSample (0, start + i) + buffer.getSample (1, start + i));
        }
        const auto sideFit = test::fitSine (side.data(), count, c.rate, c.sideHz);
        const auto midFit = test::fitSine (mid.data(), count, c.rate, midHz);
        const auto midAtSideHz = test::fitSine (mid.data(), count, c.rate, c.sideHz);

        // At the 120 Hz split, for example, the expected side amplitude is 0.5 x 0.707 = 0.354.
        EXPECT_NEAR (sideFit.amplitude, 0.5 * std::abs (expected), 2.0e-4) << c.name;
        EXPECT_NEAR (midFit.amplitude, 0.25, 1.0e-5) << c.name;
        // Any side tone found in the mid would mean that the two channels were not changed by
        // equal and opposite amounts.
        EXPECT_LT (midAtSideHz.amplitude, 1.0e-5) << c.name;
    }
}

TEST (StereoTools, FullMonoLowRemovesTheLowSideButKeepsTheMid)
{
    StereoTools tools;
    tools.prepare (kRate);
    tools.setMonoLow (1.0f, 120.0f);

    // A 25 Hz side tone at full scale drops by more than 25 dB; a constant
    // offset between the channels disappears, both carrying their mean.
    auto tone = makeStereo (static_cast<int> (2 * kRate), kRate, 100.0, 0.0, 25.0, 1.0);
    processInBlocks (tools, tone);
    std::vector<float> side (static_cast<size_t> (kRate));
    for (size_t i = 0; i < side.size(); ++i)
    {
        const int frame = static_cast<int> (kRate) + static_cast<int> (i);
        side[i] = 0.5f * (tone.getSample (0, frame) - tone.getSample (1, frame));
    }
    // The filter's own response at 25 Hz with a 120 Hz split is about 0.043, or -27 dB, which
    // leaves some 2 dB of margin below the limit of 0.056.
    EXPECT_LT (test::fitSine (side.data(), static_cast<int> (side.size()), kRate, 25.0).amplitude,
               std::pow (10.0, -25.0 / 20.0));

    // Keeps the tone's filter state out of the next check. The amount is not set again, so the
    // result below also relies on reset keeping the settings.
    tools.reset();
    juce::AudioBuffer<float> offset (2, static_cast<int> (kRate));
    juce::FloatVectorOperations::fill (offset.getWritePointer (0), 0.5f, offset.getNumSamples());
    juce::FloatVectorOperations::fill (offset.getWritePointer (1), 0.1f, offset.getNumSamples());
    processInBlocks (tools, offset);
    // The mean of 0.5 and 0.1. The side of 0.2 is constant, so the high-pass removes it; the last
    // sample is read because the step at the start needs time to decay.
    EXPECT_NEAR (offset.getSample (0, offset.getNumSamples() - 1), 0.3f, 1.0e-5f);
    EXPECT_NEAR (offset.getSample (1, offset.getNumSamples() - 1), 0.3f, 1.0e-5f);
}

TEST (StereoTools, KeepsTheMonoSumUnderEverySetting)
{
    struct Case
    {
        const char* name;
        float monoLow, monoHigh, width;
    };
    const Case cases[] = {
        {"wide", 0.0f, 0.0f, 1.5f},      {"narrow", 0.0f, 0.0f, 0.5f},     {"mono low", 1.0f, 0.0f, 1.0f},
        {"mono high", 0.0f, 1.0f, 1.0f}, {"everything", 0.7f, 0.6f, 1.3f},
    };

    for (const auto& c : cases)
    {
        StereoTools tools;
        tools.prepare (kRate);
        tools.setMonoLow (c.monoLow, 150.0f);
        tools.setMonoHigh (c.monoHigh, 8000.0f);
        tools.setWidth (c.width);
        auto buffer = makeNoise (2, 4 * kRampSamples);
        const auto input = buffer;
        // Blocks of 300 do not divide the 1764-sample glide, so it crosses block boundaries and
        // ends inside a block.
        processInBlocks (tools, buffer, 300);

        float worst = 0.0f;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The sum is twice the mid: any side s cancels in (m + s) + (m - s). It must hold on
            // every sample, glides included, and the tolerance only leaves room for float
            // rounding.
            const float before = input.getSample (0, i) + input.getSample (1, i);
            const float after = buffer.getSample (0, i) + buffer.getSample (1, i);
            worst = std::max (worst, std::abs (after - before));
        }
        EXPECT_LT (worst, 1.0e-6f) << c.name;
    }
}

TEST (StereoTools, FiniteOnStressSignalsAtEveryRate)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        // Half a second at each rate: 4000, 22050 and 96000 frames.
        for (auto& [name, buffer] : test::makeStressSignals (2, static_cast<int> (rate / 2)))
        {
            StereoTools tools;
            tools.prepare (rate);
            tools.setMonoLow (1.0f, 250.0f);
            tools.setMonoHigh (1.0f, 16000.0f);
            tools.setWidth (1.5f);
            processInBlocks (tools, buffer);
            EXPECT_TRUE (test::allFinite (buffer)) << name << " at " << rate;
            // Finite samples alone would not reveal output that is slowly growing, so the peak is
            // bounded too.
            EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 4.0f) << name << " at " << rate;
        }
    }
}

TEST (StereoTools, ProcessAllocatesNothing)
{
    StereoTools tools;
    tools.prepare (kRate);
    tools.setMonoLow (0.8f, 120.0f);
    tools.setMonoHigh (0.5f, 10000.0f);
    tools.setWidth (1.4f);
    // Built before the counter, because creating the buffer allocates.
    auto buffer = makeNoise (2, 2048);

    test::AllocationCounter counter;
    tools.process (buffer);
    // The first block of 2048 frames outlasts the 1764-sample glides, so this change starts a new
    // one and the second block is counted while gliding. The setter itself is counted as well.
    tools.setWidth (0.7f);
    tools.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
