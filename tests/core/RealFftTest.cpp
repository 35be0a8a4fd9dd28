#include "core/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using lathewise::RealFft;

// A forward and an inverse transform give the input times the size, and a
// cosine on a bin lands on that bin alone, for sizes of the three kinds the
// convolutions use.
TEST (RealFft, TransformsAndInvertsAtEverySize)
{
    for (const int size : {2, 12, 640, 1024, 2560})
    {
        RealFft fft (size);
        ASSERT_EQ (fft.getSize(), size);
        ASSERT_EQ (fft.getNumBins(), size / 2 + 1);

        std::mt19937 random (static_cast<unsigned> (size));
        std::uniform_real_distribution<float> spread (-1.0f, 1.0f);
        std::vector<float> input (static_cast<size_t> (size));
        for (auto& x : input)
            x = spread (random);
        std::copy (input.begin(), input.end(), fft.timeData());
        fft.forward();
        for (int i = 0; i < size; ++i)
            EXPECT_EQ (fft.timeData()[i], input[static_cast<size_t> (i)]) << "the forward transform keeps its input";
        fft.inverse();
        for (int i = 0; i < size; ++i)
            EXPECT_NEAR (fft.timeData()[i] / static_cast<float> (size), input[static_cast<size_t> (i)], 1.0e-5f)
                << size << " points, sample " << i;

        const int bin = size / 4;
        for (int i = 0; i < size; ++i)
            fft.timeData()[i] = static_cast<float> (std::cos (2.0 * std::numbers::pi * bin * i / size));
        fft.forward();
        for (int b = 0; b < fft.getNumBins(); ++b)
        {
            const double expected = b == bin ? (bin == 0 || 2 * bin == size ? size : size / 2.0) : 0.0;
            EXPECT_NEAR (std::abs (fft.bins()[b]), expected, 1.0e-3 * size) << size << " points, bin " << b;
        }
    }
}

TEST (RealFft, EfficientSizesHaveOnlySmallFactors)
{
    struct Case
    {
        int atLeast, size;
    };
    for (const auto& c : {Case{0, 2}, Case{2, 2}, Case{7, 8}, Case{11, 12}, Case{601, 625}, Case{612, 625},
                          Case{2560, 2560}, Case{2561, 2592}, Case{4097, 4320}})
        EXPECT_EQ (RealFft::efficientSizeAtLeast (c.atLeast), c.size) << c.atLeast;
}

// The planner entered from many threads at once beside JUCE's own FFT
// engine, as an album's tracks and a song's timeline do.
TEST (RealFft, PlansFromManyThreadsBesideJucesEngine)
{
    std::atomic<int> planned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&planned, t]
            {
                for (int round = 0; round < 40; ++round)
                {
                    if ((t + round) % 2 == 0)
                    {
                        RealFft fft (1024 << (round % 3));
                        fft.forward();
                    }
                    else
                    {
                        juce::dsp::FFT fft (9 + round % 3);
                        std::vector<float> data (static_cast<size_t> (2 * fft.getSize()), 0.0f);
                        fft.performRealOnlyForwardTransform (data.data());
                    }
                    planned.fetch_add (1);
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (planned.load(), 8 * 40);
}
