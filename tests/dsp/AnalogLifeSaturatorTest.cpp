#include "dsp/AnalogLifeSaturator.h"

#include "FrequencyProbe.h"
#include "SaturatorRun.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::AnalogLifeSaturator;

namespace
{
constexpr auto saturated = &lathewise::test::saturated<AnalogLifeSaturator>;

double meanOf (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    return sum / n;
}
} // namespace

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
