/*
 * Checks the maximum reading of the meter against known levels, for the channels it looks at, and
 * for independence from block size. Each test builds a buffer, feeds it through process() and
 * compares getMaxTruePeakDb() in decibels, where minus infinity means that nothing but silence has
 * been metered.
 */
#include "metering/TruePeakMeter.h"

#include "LoudnessSignals.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using lathewise::TruePeakMeter;

TEST (TruePeakMeter, ReadsTheDocumentedValues)
{
    juce::AudioBuffer<float> silence (2, 1000);
    silence.clear();
    juce::AudioBuffer<float> click (1, 1000);
    click.clear();
    click.setSample (0, 500, 0.5f);
    // All samples at +-sqrt(1/2): the interpolated crest is about 0.98 (faded in,
    // so the switch-on adds no overshoot of its own).
    const auto quarterRate = lathewise::test::makeFadedSine (48000.0, 0.5, 12000.0, 1.0, std::numbers::pi / 4.0, 0.1);

    struct Case
    {
        const char* name;
        int meterChannels;
        const juce::AudioBuffer<float>* buffer;
        double expectedDb;
        double tolerance;
    };
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"fresh meter", 2, nullptr, minusInfinity, 0.0},
        {"digital silence", 2, &silence, minusInfinity, 0.0},
        {"one sample of 0.5", 1, &click, 20.0 * std::log10 (0.5), 1e-9},
        {"quarter-rate sine, samples at -3 dB", 1, &quarterRate, -0.2, 0.1},
        {"zero channels behave as one", 0, &click, 20.0 * std::log10 (0.5), 1e-9},
        {"negative channels behave as one", -3, &click, 20.0 * std::log10 (0.5), 1e-9},
    };
    for (const auto& c : cases)
    {
        // A new meter for each row, because the maximum is held across calls and a loud row would
        // hide the reading of a later one.
        TruePeakMeter meter (c.meterChannels);
        if (c.buffer != nullptr)
            meter.process (*c.buffer);
        // Two equal infinities differ by NaN, which no tolerance can judge, so these rows are
        // compared for equality.
        if (std::isinf (c.expectedDb))
            EXPECT_EQ (meter.getMaxTruePeakDb(), c.expectedDb) << c.name;
        else
            EXPECT_NEAR (meter.getMaxTruePeakDb(), c.expectedDb, c.tolerance) << c.name;
    }
}

TEST (TruePeakMeter, OneChannelMeterLooksAtChannelZeroOnly)
{
    juce::AudioBuffer<float> stereo (2, 100);
    stereo.clear();
    stereo.setSample (0, 10, 0.25f);
    // The louder sample sits in channel 1: a mono meter that looked there would read about -0.9 dB
    // instead of -12.0 dB.
    stereo.setSample (1, 20, 0.9f);
    TruePeakMeter mono (1);
    mono.process (stereo);
    EXPECT_NEAR (mono.getMaxTruePeakDb(), 20.0 * std::log10 (0.25), 1e-9);
    TruePeakMeter both (2);
    both.process (stereo);
    EXPECT_NEAR (both.getMaxTruePeakDb(), 20.0 * std::log10 (0.9), 1e-6);
}

TEST (TruePeakMeter, SplitBuffersMeterAsOneSignalAndResetStartsOver)
{
    // The crest of a quarter-rate sine at 45 degrees lies between samples, so it
    // is found only if the histories carry across the split.
    const auto sine = lathewise::test::makeFadedSine (48000.0, 1.0, 12000.0, 0.5, std::numbers::pi / 4.0, 0.1);
    TruePeakMeter whole (2);
    whole.process (sine);

    TruePeakMeter pieces (2);
    for (int start = 0; start < sine.getNumSamples(); start += 7)
    {
        const int count = std::min (7, sine.getNumSamples() - start);
        // Refers to the sine's own memory without copying. The cast is there because this
        // constructor takes non-const channel pointers; the samples are only read.
        juce::AudioBuffer<float> piece (const_cast<float* const*> (sine.getArrayOfReadPointers()), 2, start, count);
        pieces.process (piece);
    }
    EXPECT_EQ (pieces.getMaxTruePeakDb(), whole.getMaxTruePeakDb());
    // The samples alone peak at 0.5 * sqrt(1/2), about -9.0 dB, while the crest is 0.5, about -6.0
    // dB. The bound of about -6.5 dB therefore fails for a meter that reads samples without
    // interpolating.
    EXPECT_GT (whole.getMaxTruePeakDb(), 20.0 * std::log10 (0.5 * std::sqrt (0.5)) + 2.5);

    pieces.reset();
    EXPECT_EQ (pieces.getMaxTruePeakDb(), -std::numeric_limits<double>::infinity());
}
