#include "core/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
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
