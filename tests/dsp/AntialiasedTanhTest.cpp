/*
 * Checks the tanh shaper against reference values from tanhCurve and tanhCurveMean. The shaper
 * carries the previous input from call to call: without one, process returns the curve at x, and
 * with one it returns the mean of the curve between that input and x. Tests of the mean therefore
 * make a priming call first. The last test instead holds processBlock to the exact results of
 * repeated process calls.
 */
#include "dsp/AntialiasedTanh.h"

#include "TanhCurveOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using lathewise::AntialiasedTanh;
using lathewise::test::tanhCurve;
using lathewise::test::tanhCurveMean;

namespace
{
// Tolerance for a float result of a curve value of the given size.
double floatTolerance (double value)
{
    // Absolute up to magnitude 1 and relative above it: an expected 0.5 allows 4e-7, an expected 3
    // allows 1.2e-6.
    return 4.0e-7 * std::max (1.0, std::abs (value));
}
} // namespace

TEST (AntialiasedTanh, FirstSampleIsTheCurveItself)
{
    struct Case
    {
        float x, drive, bias;
    };
    const Case cases[] = {{0.3f, 1.25f, 0.0f}, {-0.9f, 1.55f, 0.18f}, {2.5f, 1.85f, -0.1f},
                          {0.0f, 3.0f, 0.16f}, {1.0f, 0.0f, 0.0f},    {-4.0f, 0.01f, 0.5f}};
    for (const auto& c : cases)
    {
        // Each case needs a fresh shaper, since a reused one would hold the last x and return a
        // mean.
        AntialiasedTanh shaper;
        const auto expected = tanhCurve (c.x, c.drive, c.bias);
        EXPECT_NEAR (shaper.process (c.x, c.drive, c.bias), expected, floatTolerance (expected))
            << "x " << c.x << ", drive " << c.drive << ", bias " << c.bias;
    }
}

TEST (AntialiasedTanh, ReturnsTheMeanOfTheCurveBetweenConsecutiveInputs)
{
    struct Case
    {
        const char* name;
        float previous, x, drive, bias;
    };
    // The step from 0.5 to 0.50002 is 2e-5, while the nearly equal pair in the next test is 9e-6
    // apart, so the two tests sit on either side of the switch to the midpoint.
    const Case cases[] = {
        {"small step, symmetric", 0.10f, 0.12f, 1.25f, 0.0f},
        {"full-scale swing, symmetric", -1.0f, 1.0f, 1.35f, 0.0f},
        {"rising, positive bias", 0.2f, 0.9f, 1.55f, 0.18f},
        {"falling, negative bias", 0.8f, -0.6f, 1.85f, -0.1f},
        {"deep in saturation", 3.0f, 7.5f, 4.0f, 0.0f},
        {"driven far negative", -6.0f, -2.0f, 3.5f, 0.16f},
        {"just above the midpoint threshold", 0.5f, 0.50002f, 2.0f, 0.1f},
        {"drive below the floor acts as 0.05", -2.0f, 3.0f, 0.0f, 0.3f},
    };

    for (const auto& c : cases)
    {
        AntialiasedTanh shaper;
        shaper.process (c.previous, c.drive, c.bias);
        const auto expected = tanhCurveMean (c.previous, c.x, c.drive, c.bias);
        EXPECT_NEAR (shaper.process (c.x, c.drive, c.bias), expected, floatTolerance (expected)) << c.name;
        EXPECT_EQ (shaper.getPreviousInput(), c.x) << c.name;
    }
}

TEST (AntialiasedTanh, NearlyEqualInputsUseTheCurveAtTheirMidpoint)
{
    struct Case
    {
        float previous, x;
    };
    // For equal inputs, a mean formed as a difference divided by the step would be 0 / 0, so
    // finiteness is checked as well as the value.
    const Case cases[] = {{0.4f, 0.4f}, {-0.75f, -0.75f}, {0.25f, 0.250009f}, {0.0f, 0.0f}, {5.0f, 5.0f}};
    for (const auto& c : cases)
    {
        AntialiasedTanh shaper;
        shaper.process (c.previous, 1.55f, 0.18f);
        const auto midpoint = static_cast<float> ((static_cast<double> (c.x) + c.previous) / 2.0);
        const auto expected = tanhCurve (midpoint, 1.55f, 0.18f);
        const auto y = shaper.process (c.x, 1.55f, 0.18f);
        EXPECT_TRUE (std::isfinite (y)) << c.previous << " -> " << c.x;
        EXPECT_NEAR (y, expected, floatTolerance (expected)) << c.previous << " -> " << c.x;
    }
}

TEST (AntialiasedTanh, PassesSmallSignalsWithUnitSlopeAndHalfASampleOfDelay)
{
    // For tiny inputs the curve is the identity, so the segment mean is the
    // midpoint of the two inputs.
    AntialiasedTanh shaper;
    const float inputs[] = {1.0e-4f, -2.0e-4f, 3.0e-4f, 0.5e-4f};
    float previous = 0.0f;
    bool first = true;
    for (const auto x : inputs)
    {
        const auto y = shaper.process (x, 1.85f, -0.1f);
        // The second input gives (-2e-4 + 1e-4) / 2 = -5e-5. The first has no predecessor, so the
        // 0 in previous must stay out of its expectation.
        const auto expected = first ? x : (x + previous) / 2.0f;
        EXPECT_NEAR (y, expected, 1.0e-7) << x;
        previous = x;
        first = false;
    }
}

TEST (AntialiasedTanh, ChangingDriveOrBiasBetweenCallsStillGivesTheMean)
{
    // The stages ramp the drive per sample; a result must never mix two drives.
    AntialiasedTanh shaper;
    shaper.process (0.3f, 1.0f, 0.0f);
    // Leaves 0.7 as the previous input, last evaluated at drive 1. The next call needs both ends
    // of its segment at drive 2, so a curve value kept from this call would be wrong there.
    shaper.process (0.7f, 1.0f, 0.0f);
    auto expected = tanhCurveMean (0.7, -0.2, 2.0, 0.0);
    EXPECT_NEAR (shaper.process (-0.2f, 2.0f, 0.0f), expected, floatTolerance (expected));
    expected = tanhCurveMean (-0.2, 0.9, 2.0, 0.16);
    EXPECT_NEAR (shaper.process (0.9f, 2.0f, 0.16f), expected, floatTolerance (expected));
}

TEST (AntialiasedTanh, ResetForgetsThePreviousInput)
{
    AntialiasedTanh shaper;
    shaper.process (0.9f, 1.25f, 0.0f);
    shaper.reset();
    EXPECT_FALSE (shaper.hasPreviousInput());
    const auto expected = tanhCurve (-0.4, 1.25, 0.0);
    EXPECT_NEAR (shaper.process (-0.4f, 1.25f, 0.0f), expected, floatTolerance (expected));

    // Replaces the -0.4 stored by the call above. Without it the next call would see -0.4 twice
    // and give the curve there, not the mean from 0.6.
    shaper.setPreviousInput (0.6f);
    const auto mean = tanhCurveMean (0.6, -0.4, 1.25, 0.0);
    EXPECT_NEAR (shaper.process (-0.4f, 1.25f, 0.0f), mean, floatTolerance (mean));
}

TEST (AntialiasedTanh, StaysFiniteAtExtremeInputsAndBias)
{
    const float huge = 1.0e30f;
    struct Case
    {
        float previous, x, drive, bias;
    };
    // At a bias of 30, tanh rounds to 1 in float and its slope to 0, and exponentials of 1e30
    // overflow. Only finiteness is asked for here, not accuracy.
    const Case cases[] = {{-huge, huge, 1.85f, -0.1f}, {huge, huge, 4.0f, 0.0f},   {1.0e6f, 1.0e6f + 1.0f, 3.0f, 0.16f},
                          {0.0f, 1.0f, 1.0f, 30.0f},   {0.0f, 1.0f, 1.0f, -30.0f}, {-1.0f, 1.0f, 1.0e6f, 0.0f}};
    for (const auto& c : cases)
    {
        AntialiasedTanh shaper;
        EXPECT_TRUE (std::isfinite (shaper.process (c.previous, c.drive, c.bias))) << c.previous;
        EXPECT_TRUE (std::isfinite (shaper.process (c.x, c.drive, c.bias))) << c.previous << " -> " << c.x;
    }
}

// The block path takes its logarithms four at a time; every sample must still
// come out exactly as from process, across chunk boundaries, lengths that are
// not a multiple of four, runs of nearly equal inputs (the midpoint branch),
// extreme values and a block that starts on a fresh or carried-over history.
TEST (AntialiasedTanh, BlockEqualsOneSampleAtATime)
{
    std::vector<float> input;
    uint32_t state = 12345;
    for (int i = 0; i < 300; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly: 0 maps to -1 and 8388608 to 0.
        input.push_back (static_cast<float> (state >> 8) / 8388608.0f - 1.0f); // -1 .. 1
    }
    // Neighbours here differ by at most about 2e-7, and the ten samples start and end among
    // ordinary noise, so both branches occur close together.
    for (int i = 100; i < 110; ++i)
        input[(size_t)i] = 0.25f + 1.0e-7f * static_cast<float> (i % 3);
    input[150] = 1.0e30f;
    input[151] = -1.0e30f;
    input[152] = 40.0f;

    struct Case
    {
        float drive, bias;
        int length;
        bool warm; // a sample already through the shaper before the block
    };
    // Lengths 300 and 128 divide by four, 299 and 67 leave three samples over, 5 leaves one, and 1
    // is nothing but a remainder. Only the two longest reach the extreme values at 150 to 152.
    const Case cases[] = {{1.25f, 0.0f, 300, false}, {1.55f, 0.18f, 299, true}, {1.85f, -0.1f, 67, true},
                          {0.01f, 0.0f, 5, false},   {3.0f, 0.16f, 1, true},    {1.35f, 0.0f, 128, false}};
    for (const auto& c : cases)
    {
        AntialiasedTanh single, block;
        if (c.warm)
        {
            single.process (0.5f, c.drive, c.bias);
            block.process (0.5f, c.drive, c.bias);
        }
        std::vector<float> expected, actual ((size_t)c.length);
        for (int i = 0; i < c.length; ++i)
            expected.push_back (single.process (input[(size_t)i], c.drive, c.bias));
        block.processBlock (input.data(), actual.data(), c.length, c.drive, c.bias);

        // Exact equality is intended, with no tolerance. It also rejects NaN, which never equals
        // itself, and the assertion ends the test at the first mismatch.
        for (int i = 0; i < c.length; ++i)
            ASSERT_EQ (actual[(size_t)i], expected[(size_t)i]) << "sample " << i << " of " << c.length;
        EXPECT_EQ (block.getPreviousInput(), single.getPreviousInput());
        // Both carry the same history into the next sample.
        EXPECT_EQ (block.process (0.1f, c.drive, c.bias), single.process (0.1f, c.drive, c.bias));
    }
}
