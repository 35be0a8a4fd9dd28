#include "dsp/AnalogLifeSaturator.h"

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

using lathewise::AnalogLifeSaturator;
using lathewise::test::processInBlocks;

namespace
{
constexpr double kHighPassHz = 1500.0;
constexpr double kBias = static_cast<double> (0.16f);

constexpr auto saturated = &lathewise::test::saturated<AnalogLifeSaturator>;

// The first output of a stage at rest: the state-variable high-pass answers a
// first sample x with h x, h = 1 / (1 + sqrt 2 g + g^2), g = tan (pi fc / fs);
// the residue s(hx) - hx passes the resting DC blocker unchanged and is mixed
// in at 0.3 a.
double expectedFirstOutput (double x, double amount, double sampleRate)
{
    const auto g = std::tan (std::numbers::pi * kHighPassHz / sampleRate);
    const auto hx = x / (1.0 + std::numbers::sqrt2 * g + g * g);
    const auto k = 1.0 + 2.5 * amount;
    return x + (lathewise::test::tanhCurve (hx, k, kBias) - hx) * 0.3 * amount;
}

double meanOf (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    return sum / n;
}
} // namespace

TEST (AnalogLifeSaturator, AmountZeroIsBitTransparent)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 8192, 1.0, 1);
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (0.0f, 44100.0, input), input));
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (-0.2f, 44100.0, input), input)); // clamped to 0
}

TEST (AnalogLifeSaturator, AmountAboveOneActsAsOne)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 4096, 1.0, 2);
    AnalogLifeSaturator stage;
    stage.setAmount (1.7f);
    EXPECT_EQ (stage.getAmount(), 1.0f);
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (1.7f, 44100.0, input), saturated (1.0f, 44100.0, input)));
}

TEST (AnalogLifeSaturator, SilenceStaysSilent)
{
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    EXPECT_TRUE (lathewise::test::samplesEqual (saturated (1.0f, 44100.0, silence), silence));
}

TEST (AnalogLifeSaturator, FirstSampleFollowsTheFormula)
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

TEST (AnalogLifeSaturator, AmountGlidesLinearlyOver40msEvenWithoutChannels)
{
    constexpr int kRamp = 1764; // floor (0.04 x 44100)
    for (const int n : {1, 441, 882, 1763, 1764, 3000})
    {
        AnalogLifeSaturator stage;
        stage.prepare (44100.0);
        stage.setAmount (1.0f);
        juce::AudioBuffer<float> none (0, n - 1);
        stage.process (none);
        juce::AudioBuffer<float> one (1, 1);
        one.setSample (0, 0, -0.9f);
        stage.process (one);
        // The ramp accumulates its step in float, hence the tolerance.
        const auto a = std::min (1.0, static_cast<double> (n) / kRamp);
        EXPECT_NEAR (one.getSample (0, 0), expectedFirstOutput (-0.9, a, 44100.0), 1.0e-5) << "sample " << n;
    }
}

TEST (AnalogLifeSaturator, LowSineIsLeftNearlyUntouched)
{
    // At 100 Hz the 1500 Hz high-pass leaves about (100 / 1500)^2 of the level
    // for the curve; the biased curve's residue there is of order 1e-5.
    constexpr double kRate = 48000.0;
    const auto input = lathewise::test::makeSine (2, 48000, kRate, 100.0, 1.0);
    const auto output = saturated (1.0f, kRate, input);
    // From 10 ms on: the sine's onset is a broadband event the high-pass passes.
    float largest = 0.0f;
    for (int i = 480; i < 48000; ++i)
        largest = std::max (largest, std::abs (output.getSample (0, i) - input.getSample (0, i)));
    EXPECT_LT (largest, 1.0e-4f);
}

TEST (AnalogLifeSaturator, FullScaleHighSineGainsEvenAndOddHarmonicsAndNoLastingDc)
{
    constexpr double kRate = 48000.0;
    constexpr double kHz = 4800.0; // 10 samples per cycle
    constexpr int kSettle = 9600;
    constexpr int kMeasure = 10 * 2000;
    const auto input = lathewise::test::makeSine (2, kSettle + kMeasure, kRate, kHz, 1.0);
    const auto output = saturated (1.0f, kRate, input);
    const auto* y = output.getReadPointer (0) + kSettle;

    const auto fundamental = lathewise::test::sinusoidAmplitude (y, kMeasure, kHz, kRate);
    for (const int h : {2, 3, 4})
        EXPECT_GT (
            lathewise::test::relativeDb (lathewise::test::sinusoidAmplitude (y, kMeasure, h * kHz, kRate), fundamental),
            -60.0)
            << "harmonic " << h;
    EXPECT_NEAR (meanOf (y, kMeasure), 0.0, 1.0e-5);
}

TEST (AnalogLifeSaturator, ProcessesOnlyTheFirstTwoChannels)
{
    const auto stereoIn = lathewise::test::makeWhiteNoise (2, 2048, 1.0, 6);
    const auto run = [&] (const juce::AudioBuffer<float>& input) { return saturated (0.8f, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TEST (AnalogLifeSaturator, StaysFiniteFrom8kTo192k)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (auto& signal : lathewise::test::makeStressSignals (2, 8192))
        {
            AnalogLifeSaturator stage;
            stage.prepare (rate);
            stage.setAmount (1.0f);
            processInBlocks (stage, signal.buffer, 1024);
            EXPECT_TRUE (lathewise::test::allFinite (signal.buffer)) << signal.name << " at " << rate << " Hz";
        }
}

TEST (AnalogLifeSaturator, ProcessAllocatesNothing)
{
    AnalogLifeSaturator stage;
    stage.prepare (44100.0);
    auto buffer = lathewise::test::makeWhiteNoise (2, 512, 1.0, 7);
    stage.process (buffer);
    stage.setAmount (0.7f);

    lathewise::test::AllocationCounter counter;
    for (int block = 0; block < 4; ++block)
        stage.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
