#include "core/TruePeakDetector.h"

#include "NoiseSignals.h"
#include "core/Polyphase2x.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using lathewise::TruePeakDetector;

namespace
{
/** Every sample's true peak, one detectOne call per sample. */
std::vector<double> oneByOne (const float* samples, int n, int factor = 4)
{
    TruePeakDetector detector;
    detector.prepare (1, factor);
    std::vector<double> peaks;
    for (int i = 0; i < n; ++i)
        peaks.push_back (detector.detectOne (0, static_cast<double> (samples[i])));
    return peaks;
}
} // namespace

// The block path (what the limiter and the loudness meter run) and the
// single-sample path give the same figure for every sample, whatever the runs'
// lengths, so the history carries across calls exactly.
TEST (TruePeakDetector, BlocksOfAnyLengthMatchSampleBySample)
{
    const auto noise = lathewise::test::makeFloatWhiteNoise (1, 3000, 0.9f, 7);
    const float* samples = noise.getReadPointer (0);
    for (int factor : {4, 2, 1})
    {
        const auto expected = oneByOne (samples, noise.getNumSamples(), factor);
        for (int run : {1, 3, 11, 12, 13, 100, TruePeakDetector::kMaxRun})
        {
            TruePeakDetector detector;
            detector.prepare (2, factor);
            std::vector<double> peaks (expected.size(), 0.0);
            for (int first = 0; first < noise.getNumSamples(); first += run)
            {
                const int count = std::min (run, noise.getNumSamples() - first);
                detector.detect (1, samples + first, count, peaks.data() + first);
            }
            for (size_t i = 0; i < peaks.size(); ++i)
                ASSERT_EQ (peaks[i], expected[i]) << factor << "x, runs of " << run << ", sample " << i;
        }
    }
}

// What each factor reads: 4x and 2x the raw sample or their branches, 1x the
// raw samples alone; a factor the detector has no kernel for is 4x.
TEST (TruePeakDetector, FactorsReadTheirOwnKernelsOrTheRawSamples)
{
    const auto noise = lathewise::test::makeFloatWhiteNoise (1, 600, 0.9f, 11);
    const float* samples = noise.getReadPointer (0);
    const int n = noise.getNumSamples();
    const auto at4 = oneByOne (samples, n, 4);
    const auto at2 = oneByOne (samples, n, 2);
    const auto at1 = oneByOne (samples, n, 1);
    EXPECT_EQ (oneByOne (samples, n, 3), at4);
    EXPECT_EQ (oneByOne (samples, n, 0), at4);

    const lathewise::Polyphase2x::Kernel kernel2x (lathewise::Polyphase2x::designPhases());
    std::vector<double> history (11, 0.0);
    history.insert (history.end(), samples, samples + n);
    int interpolatedAbove = 0;
    for (int i = 0; i < n; ++i)
    {
        const double raw = std::abs (static_cast<double> (samples[i]));
        ASSERT_EQ (at1[static_cast<size_t> (i)], raw) << "sample " << i;
        ASSERT_EQ (at2[static_cast<size_t> (i)], std::max (raw, kernel2x.largestMagnitude (history.data() + 11 + i)))
            << "sample " << i;
        interpolatedAbove += at2[static_cast<size_t> (i)] > raw ? 1 : 0;
    }
    EXPECT_GT (interpolatedAbove, n / 4);
}

// peaks[j] only grows, a NaN sample never enters it, and the NaN passes out of
// the interpolation history after twelve samples.
TEST (TruePeakDetector, HoldsTheLargerValueAndIgnoresNaN)
{
    std::array<float, 40> samples{};
    samples[5] = 0.5f;
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    samples[30] = -0.25f;

    TruePeakDetector detector;
    detector.prepare (1);
    std::array<double, samples.size()> peaks;
    peaks.fill (0.3);
    detector.detect (0, samples.data(), static_cast<int> (samples.size()), peaks.data());

    EXPECT_EQ (peaks[4], 0.3);
    EXPECT_EQ (peaks[5], 0.5);
    for (size_t j = 10; j < 22; ++j)
        EXPECT_EQ (peaks[j], 0.3) << "sample " << j << " has the NaN in its history";
    // A smaller sample leaves the held value as it is.
    EXPECT_EQ (peaks[30], 0.3);
}
