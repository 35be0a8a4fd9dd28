#include "dsp/WarmthSaturator.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "FirstTwoChannels.h"
#include "NoiseSignals.h"
#include "SaturatorRun.h"
#include "FrequencyProbe.h"
#include "StressSignals.h"
#include "TanhCurveOracle.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using lathewise::WarmthSaturator;
using lathewise::test::processInBlocks;

namespace
{
constexpr double kLowPassHz = 900.0;

constexpr auto saturated = &lathewise::test::saturated<WarmthSaturator>;

// The first output of a stage at rest: the state-variable low-pass answers a
// first sample x with g^2 h x, where g = tan (pi fc / fs) and
// h = 1 / (1 + sqrt 2 g + g^2) (resonance 1 / sqrt 2); the curve then sees
// o = x + 0.35 lp and the residue s(o) - o is mixed in at 0.4 a.
double expectedFirstOutput (double x, double amount, double sampleRate)
{
    const auto g = std::tan (std::numbers::pi * kLowPassHz / sampleRate);
    const auto h = 1.0 / (1.0 + std::numbers::sqrt2 * g + g * g);
    const auto o = x + 0.35 * g * g * h * x;
    const auto k = 1.0 + 3.0 * amount;
    return x + (lathewise::test::tanhCurve (o, k, 0.0) - o) * 0.4 * amount;
}
} // namespace

TEST (WarmthSaturator, AmountZeroIsBitTransparent)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 8192, 1.0, 1);
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (0.0f, 44100.0, input), input));
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (-0.2f, 44100.0, input), input)); // clamped to 0
}

TEST (WarmthSaturator, AmountAboveOneActsAsOne)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 4096, 1.0, 2);
    WarmthSaturator stage;
    stage.setAmount (1.7f);
    EXPECT_EQ (stage.getAmount(), 1.0f);
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (1.7f, 44100.0, input), saturated (1.0f, 44100.0, input)));
}

TEST (WarmthSaturator, SilenceStaysSilent)
{
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (1.0f, 44100.0, silence), silence));
}

TEST (WarmthSaturator, FirstSampleFollowsTheFormula)
{
    struct Case
    {
        float x, amount;
        double sampleRate;
    };
    const Case cases[] = {{0.1f, 1.0f, 44100.0},
                          {0.9f, 1.0f, 44100.0},
                          {-0.7f, 0.5f, 48000.0},
                          {1.0f, 0.25f, 8000.0},
                          {-1.0f, 1.0f, 192000.0}};
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (2, 1);
        buffer.setSample (0, 0, c.x);
        buffer.setSample (1, 0, -c.x);
        const auto output = saturated (c.amount, c.sampleRate, buffer);
        EXPECT_NEAR (output.getSample (0, 0), expectedFirstOutput (c.x, c.amount, c.sampleRate), 2.0e-6)
            << "x " << c.x << ", amount " << c.amount << ", " << c.sampleRate << " Hz";
        EXPECT_NEAR (output.getSample (1, 0), expectedFirstOutput (-c.x, c.amount, c.sampleRate), 2.0e-6)
            << "x " << -c.x << ", amount " << c.amount << ", " << c.sampleRate << " Hz";
    }
}

TEST (WarmthSaturator, SettledConstantFollowsTheFormula)
{
    // Once the low-pass has settled on a constant c, the curve sees 1.35 c on
    // every sample and its anti-aliased value is s (1.35 c).
    for (const float c : {0.05f, 0.3f, 0.8f, -0.6f, -1.0f})
    {
        juce::AudioBuffer<float> buffer (1, 8192);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), c, 8192);
        const auto output = saturated (1.0f, 44100.0, buffer);
        const auto o = 1.35 * c;
        const auto expected = c + (lathewise::test::tanhCurve (o, 4.0, 0.0) - o) * 0.4;
        EXPECT_NEAR (output.getSample (0, 8191), expected, 2.0e-6) << c;
    }
}

TEST (WarmthSaturator, AmountGlidesLinearlyOver40msEvenWithoutChannels)
{
    // A buffer with no channels moves only the ramp; the next sample then
    // shows the ramp's value through the first-sample formula.
    constexpr int kRamp = 1764; // floor (0.04 x 44100)
    for (const int n : {1, 441, 882, 1763, 1764, 3000})
    {
        WarmthSaturator stage;
        stage.prepare (44100.0);
        stage.setAmount (1.0f);
        juce::AudioBuffer<float> none (0, n - 1);
        stage.process (none);
        juce::AudioBuffer<float> one (1, 1);
        one.setSample (0, 0, 0.9f);
        stage.process (one);
        // The ramp accumulates its step in float, hence the tolerance.
        const auto a = std::min (1.0, static_cast<double> (n) / kRamp);
        EXPECT_NEAR (one.getSample (0, 0), expectedFirstOutput (0.9, a, 44100.0), 1.0e-5) << "sample " << n;
    }
}

TEST (WarmthSaturator, FullScaleLowSineGainsOddHarmonicsOnly)
{
    constexpr double kRate = 48000.0;
    constexpr double kHz = 100.0; // 480 samples per cycle
    constexpr int kSettle = 9600;
    constexpr int kMeasure = 480 * 40;
    const auto input = lathewise::test::makeSine (2, kSettle + kMeasure, kRate, kHz, 1.0);
    const auto output = saturated (1.0f, kRate, input);
    const auto* y = output.getReadPointer (0) + kSettle;

    const auto fundamental = lathewise::test::sinusoidAmplitude (y, kMeasure, kHz, kRate);
    for (const int h : {3, 5})
        EXPECT_GT (
            lathewise::test::relativeDb (lathewise::test::sinusoidAmplitude (y, kMeasure, h * kHz, kRate), fundamental),
            -40.0)
            << "harmonic " << h;
    for (const int h : {2, 4})
        EXPECT_LT (
            lathewise::test::relativeDb (lathewise::test::sinusoidAmplitude (y, kMeasure, h * kHz, kRate), fundamental),
            -110.0)
            << "harmonic " << h;
}

TEST (WarmthSaturator, ProcessesOnlyTheFirstTwoChannels)
{
    const auto stereoIn = lathewise::test::makeWhiteNoise (2, 2048, 1.0, 6);
    const auto run = [&] (const juce::AudioBuffer<float>& input) { return saturated (0.8f, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TEST (WarmthSaturator, StaysFiniteFrom8kTo192k)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (auto& signal : lathewise::test::makeStressSignals (2, 8192))
        {
            WarmthSaturator stage;
            stage.prepare (rate);
            stage.setAmount (1.0f);
            processInBlocks (stage, signal.buffer, 1024);
            EXPECT_TRUE (lathewise::test::allFinite (signal.buffer)) << signal.name << " at " << rate << " Hz";
        }
}

TEST (WarmthSaturator, ProcessAllocatesNothing)
{
    WarmthSaturator stage;
    stage.prepare (44100.0);
    auto buffer = lathewise::test::makeWhiteNoise (2, 512, 1.0, 7);
    stage.process (buffer);
    stage.setAmount (0.7f);

    lathewise::test::AllocationCounter counter;
    for (int block = 0; block < 4; ++block)
        stage.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
