// What the two parallel saturators share: transparency at rest, the clamped
// amount and its glide, the first sample against each stage's closed form,
// two channels only, finite output at any rate, no allocation.
#include "dsp/AnalogLifeSaturator.h"
#include "dsp/WarmthSaturator.h"

#include "AllocationCounter.h"
#include "BlockProcessing.h"
#include "FirstTwoChannels.h"
#include "NoiseSignals.h"
#include "SaturatorRun.h"
#include "StressSignals.h"
#include "TanhCurveOracle.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using lathewise::AnalogLifeSaturator;
using lathewise::WarmthSaturator;
using lathewise::test::processInBlocks;

namespace
{
/** The first output of a stage at rest for a first sample x (its closed form). */
template <typename Saturator> double expectedFirstOutput (double x, double amount, double sampleRate);

// The state-variable high-pass answers a first sample x with h x,
// h = 1 / (1 + sqrt 2 g + g^2), g = tan (pi fc / fs); the residue s(hx) - hx
// passes the resting DC blocker unchanged and is mixed in at 0.3 a.
template <> double expectedFirstOutput<AnalogLifeSaturator> (double x, double amount, double sampleRate)
{
    const auto g = std::tan (std::numbers::pi * 1500.0 / sampleRate);
    const auto hx = x / (1.0 + std::numbers::sqrt2 * g + g * g);
    const auto k = 1.0 + 2.5 * amount;
    return x + (lathewise::test::tanhCurve (hx, k, static_cast<double> (0.16f)) - hx) * 0.3 * amount;
}

// The state-variable low-pass answers a first sample x with g^2 h x (resonance
// 1 / sqrt 2); the curve then sees o = x + 0.35 lp and the residue s(o) - o is
// mixed in at 0.4 a.
template <> double expectedFirstOutput<WarmthSaturator> (double x, double amount, double sampleRate)
{
    const auto g = std::tan (std::numbers::pi * 900.0 / sampleRate);
    const auto h = 1.0 / (1.0 + std::numbers::sqrt2 * g + g * g);
    const auto o = x + 0.35 * g * g * h * x;
    const auto k = 1.0 + 3.0 * amount;
    return x + (lathewise::test::tanhCurve (o, k, 0.0) - o) * 0.4 * amount;
}

template <typename Saturator> class SaturatorStage : public ::testing::Test
{
protected:
    static juce::AudioBuffer<float> saturated (float amount, double sampleRate, const juce::AudioBuffer<float>& input)
    {
        return lathewise::test::saturated<Saturator> (amount, sampleRate, input);
    }
};

using Stages = ::testing::Types<AnalogLifeSaturator, WarmthSaturator>;

/** The stage's name in the test list. */
class StageNames
{
public:
    template <typename Saturator> static std::string GetName (int)
    {
        return std::is_same_v<Saturator, AnalogLifeSaturator> ? "AnalogLife" : "Warmth";
    }
};
} // namespace

TYPED_TEST_SUITE (SaturatorStage, Stages, StageNames);

TYPED_TEST (SaturatorStage, AmountZeroIsBitTransparent)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 8192, 1.0, 1);
    EXPECT_TRUE (lathewise::test::samplesEqual (this->saturated (0.0f, 44100.0, input), input));
    EXPECT_TRUE (lathewise::test::samplesEqual (this->saturated (-0.2f, 44100.0, input), input)); // clamped to 0
}

TYPED_TEST (SaturatorStage, AmountAboveOneActsAsOne)
{
    const auto input = lathewise::test::makeWhiteNoise (2, 4096, 1.0, 2);
    TypeParam stage;
    stage.setAmount (1.7f);
    EXPECT_EQ (stage.getAmount(), 1.0f);
    EXPECT_TRUE (
        lathewise::test::samplesEqual (this->saturated (1.7f, 44100.0, input), this->saturated (1.0f, 44100.0, input)));
}

TYPED_TEST (SaturatorStage, SilenceStaysSilent)
{
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    EXPECT_TRUE (lathewise::test::samplesEqual (this->saturated (1.0f, 44100.0, silence), silence));
}

TYPED_TEST (SaturatorStage, FirstSampleFollowsTheFormula)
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
        const auto output = this->saturated (c.amount, c.sampleRate, buffer);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double x = ch == 0 ? c.x : -c.x;
            EXPECT_NEAR (output.getSample (ch, 0), expectedFirstOutput<TypeParam> (x, c.amount, c.sampleRate), 2.0e-6)
                << "x " << x << ", amount " << c.amount << ", " << c.sampleRate << " Hz";
        }
    }
}

TYPED_TEST (SaturatorStage, AmountGlidesLinearlyOver40msEvenWithoutChannels)
{
    // A buffer with no channels moves only the ramp; the next sample then
    // shows the ramp's value through the first-sample formula.
    constexpr int kRamp = 1764; // floor (0.04 x 44100)
    for (const float x : {0.9f, -0.9f})
        for (const int n : {1, 441, 882, 1763, 1764, 3000})
        {
            TypeParam stage;
            stage.prepare (44100.0);
            stage.setAmount (1.0f);
            juce::AudioBuffer<float> none (0, n - 1);
            stage.process (none);
            juce::AudioBuffer<float> one (1, 1);
            one.setSample (0, 0, x);
            stage.process (one);
            // The ramp accumulates its step in float, hence the tolerance.
            const auto a = std::min (1.0, static_cast<double> (n) / kRamp);
            EXPECT_NEAR (one.getSample (0, 0), expectedFirstOutput<TypeParam> (x, a, 44100.0), 1.0e-5)
                << "x " << x << ", sample " << n;
        }
}

TYPED_TEST (SaturatorStage, ProcessesOnlyTheFirstTwoChannels)
{
    const auto stereoIn = lathewise::test::makeWhiteNoise (2, 2048, 1.0, 6);
    const auto run = [&] (const juce::AudioBuffer<float>& input) { return this->saturated (0.8f, 44100.0, input); };
    EXPECT_TRUE (lathewise::test::processesOnlyFirstTwoChannels (stereoIn, run));
}

TYPED_TEST (SaturatorStage, StaysFiniteFrom8kTo192k)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
        for (auto& signal : lathewise::test::makeStressSignals (2, 8192))
        {
            TypeParam stage;
            stage.prepare (rate);
            stage.setAmount (1.0f);
            processInBlocks (stage, signal.buffer, 1024);
            EXPECT_TRUE (lathewise::test::allFinite (signal.buffer)) << signal.name << " at " << rate << " Hz";
        }
}

TYPED_TEST (SaturatorStage, ProcessAllocatesNothing)
{
    TypeParam stage;
    stage.prepare (44100.0);
    auto buffer = lathewise::test::makeWhiteNoise (2, 512, 1.0, 7);
    stage.process (buffer);
    stage.setAmount (0.7f);

    lathewise::test::AllocationCounter counter;
    for (int block = 0; block < 4; ++block)
        stage.process (buffer);
    EXPECT_EQ (counter.count(), 0u);
}
