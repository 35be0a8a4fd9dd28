// PCM words against theory: below 24 bits, triangular noise of one LSB either
// side plus the rounding makes an error of zero mean and a variance of 1/4
// LSB^2 whatever the signal, the same on every run; at 24 bits every sample
// that is already a 24-bit step is written as exactly that step, through the
// audio library's WAV writer and back through its reader.
#include "render/PcmQuantiser.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

using lathewise::PcmQuantiser;

namespace
{
/** A slow ramp across a few LSBs at 16 bits, so every fraction of an LSB is visited. */
float rampSample (int i, int count)
{
    return static_cast<float> ((static_cast<double> (i) / count * 7.0 - 3.5) / 32768.0);
}
} // namespace

TEST (PcmQuantiser, ErrorHasZeroMeanAndAQuarterLsbVarianceAtEveryFraction)
{
    constexpr int kCount = 1 << 20;
    constexpr int kBins = 8; // by the fraction of an LSB the signal sits at
    std::vector<double> sum (kBins), squares (kBins);
    std::vector<int> hits (kBins);

    PcmQuantiser dither (16);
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

TEST (PcmQuantiser, SeededNoiseRepeatsAndFullScaleClamps)
{
    PcmQuantiser a (16), b (16), other (16, 99);
    int differences = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const float x = rampSample (i, 10000);
        const int qa = a.quantise (x);
        EXPECT_EQ (qa, b.quantise (x)) << i;
        differences += qa != other.quantise (x) ? 1 : 0;
    }
    EXPECT_GT (differences, 1000) << "another seed is other noise";

    PcmQuantiser edge (16);
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_EQ (edge.quantise (1.0f), 32767);
        const int bottom = edge.quantise (-1.0f);
        EXPECT_GE (bottom, -32768);
        EXPECT_LE (bottom, -32767);
    }
}

TEST (PcmQuantiser, SineBelowOneLsbSurvivesAsTheAverage)
{
    // A sine of 0.3 LSB rounds to silence without dither; with it, the sine
    // is carried in the noise and correlates with the original.
    constexpr int kCount = 48000;
    PcmQuantiser dither (16);
    double product = 0.0, power = 0.0;
    for (int i = 0; i < kCount; ++i)
    {
        const double s = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0);
        product += dither.quantise (static_cast<float> (s / 32768.0)) * s;
        power += s * s;
    }
    EXPECT_NEAR (product / power, 1.0, 0.05) << "the dithered output holds the sine at its own level";
}

namespace
{
constexpr double kStepsPer24BitFullScale = 8388608.0; // 2^23

/** The 24-bit steps around every boundary the rounding could miss: zero,
    the smallest steps, half of full scale (where a scale of 2^31 - 1 first
    loses a step) and full scale, both signs. */
std::vector<int> boundarySteps()
{
    std::vector<int> steps;
    for (const int centre : {0, 1 << 21, 1 << 22, (1 << 23) - 8})
        for (int offset = -8; offset <= 7; ++offset)
            for (const int sign : {1, -1})
                steps.push_back (sign * (centre + offset));
    steps.push_back (-(1 << 23));
    for (int k = -(1 << 23); k < (1 << 23); k += 4099) // a sweep across the whole range
        steps.push_back (k);
    return steps;
}

float stepValue (int step)
{
    return static_cast<float> (step / kStepsPer24BitFullScale);
}
} // namespace

TEST (PcmQuantiser, EveryTwentyFourBitStepIsQuantisedToItselfWithoutNoise)
{
    PcmQuantiser quantiser (24);
    for (const int step : boundarySteps())
        ASSERT_EQ (quantiser.quantise (stepValue (step)), step) << "step " << step;

    // Between steps the nearest one wins, and beyond full scale the ends hold.
    EXPECT_EQ (quantiser.quantise (stepValue (1000) + 0.4f / 8388608.0f), 1000);
    EXPECT_EQ (quantiser.quantise (stepValue (1000) + 0.6f / 8388608.0f), 1001);
    EXPECT_EQ (quantiser.quantise (1.5f), (1 << 23) - 1);
    EXPECT_EQ (quantiser.quantise (-1.5f), -(1 << 23));
}

TEST (PcmQuantiser, TwentyFourBitStepsSurviveTheWavWriterAndReader)
{
    const auto steps = boundarySteps();
    const int frames = static_cast<int> (steps.size());
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        audio.setSample (0, i, stepValue (steps[static_cast<size_t> (i)]));
        audio.setSample (1, i, stepValue (-steps[static_cast<size_t> (frames - 1 - i)] - 1));
    }

    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        PcmQuantiser quantiser (24);
        // Odd slices, so chunk edges fall everywhere.
        for (int start = 0; start < frames; start += 1237)
            ASSERT_TRUE (quantiser.write (*writer, audio, start, std::min (1237, frames - start)));
    }

    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, frames);
    juce::AudioBuffer<float> decoded (2, frames);
    ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            ASSERT_EQ (decoded.getSample (ch, i), audio.getSample (ch, i)) << "channel " << ch << " frame " << i;
}
