#include "dsp/SharedInputConvolver.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

using lathewise::SharedInputConvolver;

namespace
{
constexpr int kTaps = 37;

std::vector<float> randomValues (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> spread (-1.0f, 1.0f);
    std::vector<float> values (static_cast<size_t> (n));
    for (auto& v : values)
        v = spread (random);
    return values;
}

/** Kernel k applied to the input in double, zeros before it starts. */
double directly (const std::vector<float>& kernel, const std::vector<float>& input, int i)
{
    double y = 0.0;
    for (int t = 0; t < kTaps && t <= i; ++t)
        y += static_cast<double> (kernel[static_cast<size_t> (t)]) * input[static_cast<size_t> (i - t)];
    return y;
}
} // namespace

// Three kernels of one input, in blocks of ragged sizes up to the prepared
// one, two channels with their own histories: every output is the direct
// convolution from the first sample, within float rounding; reset starts
// from silence again.
TEST (SharedInputConvolver, EveryKernelIsTheDirectConvolutionAcrossBlocks)
{
    const std::array<std::vector<float>, 3> kernels{randomValues (kTaps, 1), randomValues (kTaps, 2),
                                                    randomValues (kTaps, 3)};
    const std::array<std::vector<float>, 2> inputs{randomValues (3000, 4), randomValues (3000, 5)};
    constexpr int kMaxBlock = 300;
    SharedInputConvolver convolver;
    convolver.prepare ({kernels[0].data(), kernels[1].data(), kernels[2].data()}, 3, kTaps, kMaxBlock);
    EXPECT_GE (convolver.getFftSize(), kMaxBlock + kTaps - 1);

    for (int round = 0; round < 2; ++round)
    {
        std::array<std::array<std::vector<float>, 3>, 2> outputs;
        const int sizes[] = {1, 300, 7, 36, 37, 38, 299, 128};
        int at = 0;
        for (size_t b = 0; at < 3000; ++b)
        {
            const int n = std::min (sizes[b % std::size (sizes)], 3000 - at);
            for (int ch = 0; ch < 2; ++ch)
            {
                std::array<std::vector<float>, 3> block;
                float* out[3];
                for (int k = 0; k < 3; ++k)
                {
                    block[(size_t)k].resize ((size_t)n);
                    out[k] = block[(size_t)k].data();
                }
                convolver.process (ch, inputs[(size_t)ch].data() + at, n, out);
                for (int k = 0; k < 3; ++k)
                    outputs[(size_t)ch][(size_t)k].insert (outputs[(size_t)ch][(size_t)k].end(),
                                                           block[(size_t)k].begin(), block[(size_t)k].end());
            }
            at += n;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3000; ++i)
                    ASSERT_NEAR (outputs[(size_t)ch][(size_t)k][(size_t)i],
                                 directly (kernels[(size_t)k], inputs[(size_t)ch], i), 2.0e-6)
                        << "round " << round << ", channel " << ch << ", kernel " << k << ", sample " << i;
        convolver.reset();
    }
}

TEST (SharedInputConvolver, ProcessAllocatesNothing)
{
    const auto kernel = randomValues (kTaps, 6);
    const auto input = randomValues (512, 7);
    SharedInputConvolver convolver;
    convolver.prepare ({kernel.data(), kernel.data(), kernel.data()}, 3, kTaps, 512);
    std::vector<float> a (512), b (512), c (512);
    float* out[3] = {a.data(), b.data(), c.data()};
    lathewise::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        convolver.process (i % 2, input.data(), 512 - i, out);
    EXPECT_EQ (counter.count(), 0u);
}
