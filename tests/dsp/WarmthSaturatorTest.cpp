/*
 * Checks a saturator through a helper that runs a buffer and returns the processed copy, once
 * against a closed formula and once by its harmonics. Both cases look only at output after a
 * settling time, since the low-pass ahead of the curve needs samples to reach its steady state.
 */
#include "dsp/WarmthSaturator.h"

#include "FrequencyProbe.h"
#include "SaturatorRun.h"
#include "TanhCurveOracle.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::WarmthSaturator;

namespace
{
constexpr auto saturated = &lathewise::test::saturated<WarmthSaturator>;
} // namespace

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
        // The input plus 0.4 of what the curve changes, that is, the curve's result minus its own
        // input. For c = 0.8 the curve sees 1.08.
        const auto expected = c + (lathewise::test::tanhCurve (o, 4.0, 0.0) - o) * 0.4;
        EXPECT_NEAR (output.getSample (0, 8191), expected, 2.0e-6) << c;
    }
}

TEST (WarmthSaturator, FullScaleLowSineGainsOddHarmonicsOnly)
{
    constexpr double kRate = 48000.0;
    constexpr double kHz = 100.0; // 480 samples per cycle
    constexpr int kSettle = 9600;
    // Forty whole cycles, so each probed harmonic also fits a whole number of times, 120 for the
    // third, and the strong fundamental does not leak into its reading.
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
