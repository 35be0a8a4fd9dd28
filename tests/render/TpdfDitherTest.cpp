// The dither's error against theory: triangular noise of one LSB either side
// plus the rounding makes an error of zero mean and a variance of 1/4 LSB^2
// whatever the signal, and it is the same on every run.
#include "render/TpdfDither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using lathewise::TpdfDither;

namespace
{
/** A slow ramp across a few LSBs at 16 bits, so every fraction of an LSB is visited. */
float rampSample (int i, int count)
{
    return static_cast<float> ((static_cast<double> (i) / count * 7.0 - 3.5) / 32768.0);
}
} // namespace

TEST (TpdfDither, ErrorHasZeroMeanAndAQuarterLsbVarianceAtEveryFraction)
{
    constexpr int kCount = 1 << 20;
    constexpr int kBins = 8; // by the fraction of an LSB the signal sits at
    std::vector<double> sum (kBins), squares (kBins);
    std::vector<int> hits (kBins);

    TpdfDither dither (16);
    for (int i = 0; i < kCount; ++i)
    {
        const float x = rampSample (i, kCount);
        const double exact = static_cast<double> (x) * 32768.0;
        const double error = dither.quantise (x) - exact;
        ASSERT_LE (std::abs (error), 1.5) << "peak error is 1 LSB of noise plus half an LSB of rounding";
        const auto bin = static_cast<size_t> ((exact - std::floor (exact)) * kBins);
        sum[bin] += error;
        squares[bin] += error * error;
        ++hits[bin];
    }
    for (size_t b = 0; b < kBins; ++b)
    {
        const double mean = sum[b] / hits[b];
        const double variance = squares[b] / hits[b] - mean * mean;
        EXPECT_NEAR (mean, 0.0, 0.01) << "fraction bin " << b;
        EXPECT_NEAR (variance, 0.25, 0.01) << "fraction bin " << b;
    }
}

TEST (TpdfDither, SeededNoiseRepeatsAndFullScaleClamps)
{
    TpdfDither a (16), b (16), other (16, 99);
    int differences = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const float x = rampSample (i, 10000);
        const int qa = a.quantise (x);
        EXPECT_EQ (qa, b.quantise (x)) << i;
        differences += qa != other.quantise (x) ? 1 : 0;
    }
    EXPECT_GT (differences, 1000) << "another seed is other noise";

    TpdfDither edge (16);
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_EQ (edge.quantise (1.0f), 32767);
        const int bottom = edge.quantise (-1.0f);
        EXPECT_GE (bottom, -32768);
        EXPECT_LE (bottom, -32767);
    }
}

TEST (TpdfDither, SineBelowOneLsbSurvivesAsTheAverage)
{
    // A sine of 0.3 LSB rounds to silence without dither; with it, the sine
    // is carried in the noise and correlates with the original.
    constexpr int kCount = 48000;
    TpdfDither dither (16);
    double product = 0.0, power = 0.0;
    for (int i = 0; i < kCount; ++i)
    {
        const double s = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0);
        product += dither.quantise (static_cast<float> (s / 32768.0)) * s;
        power += s * s;
    }
    EXPECT_NEAR (product / power, 1.0, 0.05) << "the dithered output holds the sine at its own level";
}
