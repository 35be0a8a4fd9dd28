// The vector running maxima against the hold they replace, updated sample by
// sample with "if (x > hold) hold = x": the same hold for every length (whole
// vectors, tails, nothing), with NaNs, infinities, negative zeros and runs of
// NaN only.
#include "core/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using lathewise::VectorMath;

namespace
{
template <typename Value, typename Of> double heldOneByOne (const std::vector<Value>& values, int n, double hold, Of of)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = of (static_cast<double> (values[(size_t)i]));
        if (x > hold)
            hold = x;
    }
    return hold;
}

template <typename Value> std::vector<Value> awkwardValues (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> spread (-2.0, 2.0);
    std::vector<Value> values ((size_t)n);
    for (auto& v : values)
        v = static_cast<Value> (spread (random));
    const Value specials[] = {std::numeric_limits<Value>::quiet_NaN(), -std::numeric_limits<Value>::infinity(),
                              static_cast<Value> (-0.0), std::numeric_limits<Value>::denorm_min()};
    for (size_t i = 3; i < values.size(); i += 5)
        values[i] = specials[(i / 5) % 4];
    return values;
}
} // namespace

TEST (VectorMath, RunningMaximaHoldWhatASampleBySampleHoldWould)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int n : {0, 1, 3, 4, 7, 8, 9, 31, 256, 1001})
        for (const double start : {0.0, 0.5, 3.0})
        {
            const auto floats = awkwardValues<float> (n, 3u + (unsigned)n);
            double hold = start;
            VectorMath::holdLargestMagnitude (floats.data(), n, hold);
            EXPECT_EQ (hold, heldOneByOne (floats, n, start, [] (double x) { return std::abs (x); }))
                << n << " floats from " << start;

            const auto doubles = awkwardValues<double> (n, 5u + (unsigned)n);
            hold = start;
            VectorMath::holdLargest (doubles.data(), n, hold);
            EXPECT_EQ (hold, heldOneByOne (doubles, n, start, [] (double x) { return x; }))
                << n << " doubles from " << start;
        }

    // NaN only: the hold stays, even below zero; an infinity enters it.
    const std::vector<float> nans (19, std::numeric_limits<float>::quiet_NaN());
    double hold = -1.0;
    VectorMath::holdLargestMagnitude (nans.data(), 19, hold);
    EXPECT_EQ (hold, -1.0);
    const std::vector<double> withInfinity{nan, 1.0, std::numeric_limits<double>::infinity(), nan, 2.0};
    VectorMath::holdLargest (withInfinity.data(), 5, hold);
    EXPECT_EQ (hold, std::numeric_limits<double>::infinity());
}

// The band gains' logarithms and powers against the same formulas in double:
// within a float step or two of the exact values, for every count (whole
// vectors, tails and none), with powers below the floor reading as the floor.
TEST (VectorMath, DecibelsAndGainsAreTheFormulasWithinAFloatStep)
{
    constexpr float kFloor = 1.0e-12f;
    std::mt19937 random (29);
    std::uniform_real_distribution<double> exponent (-14.0, 2.0);
    for (const int n : {0, 1, 3, 4, 5, 64, 301})
    {
        std::vector<float> powers ((size_t)n), db ((size_t)n, 1.0f), gains ((size_t)n, -1.0f);
        for (auto& p : powers)
            p = static_cast<float> (std::pow (10.0, exponent (random)));
        if (n > 1)
            powers[1] = 0.0f;
        VectorMath::powersToDecibels (powers.data(), db.data(), n, kFloor);
        VectorMath::decibelsToGains (db.data(), gains.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const double level = 10.0 * std::log10 (std::max ((double)powers[(size_t)i], (double)kFloor));
            EXPECT_NEAR (db[(size_t)i], level, 4.0e-6 * std::max (1.0, std::abs (level))) << n << ": power " << i;
            // The quotient is the float one a scalar loop takes.
            const double gain = std::pow (10.0, (double)(db[(size_t)i] / 20.0f));
            EXPECT_NEAR (gains[(size_t)i], gain, 1.2e-7 * gain) << n << ": gain " << i;
        }
    }
}
