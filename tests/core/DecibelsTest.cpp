/*
 * Checks the decibel conversions in both directions, in double and in float, against known pairs,
 * then the floored conversion with gains that have no finite logarithm or lie under the floor.
 */
#include "core/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::Decibels;

TEST (Decibels, ConvertsKnownLevelsBothWays)
{
    struct Case
    {
        double db;
        double gain;
    };
    // 20 log10(2) = 6.0206 dB; 20 log10(sqrt(2)) = 3.0103 dB.
    const Case cases[] = {
        {0.0, 1.0}, {20.0, 10.0}, {-20.0, 0.1}, {-6.020599913279624, 0.5}, {3.010299956639812, std::sqrt (2.0)}};
    for (const auto& c : cases)
    {
        // The tolerance scales with the gain, so 0.1 is held as tightly in proportion as 10.
        EXPECT_NEAR (Decibels::toGain (c.db), c.gain, 1e-12 * c.gain) << c.db;
        EXPECT_NEAR (Decibels::fromGain (c.gain), c.db, 1e-9) << c.db;
        EXPECT_NEAR (Decibels::toGain (static_cast<float> (c.db)), static_cast<float> (c.gain), 1e-6f * c.gain) << c.db;
        EXPECT_NEAR (Decibels::fromGain (static_cast<float> (c.gain)), static_cast<float> (c.db), 1e-5f) << c.db;
    }
}

TEST (Decibels, FlooredConversionNeverGoesBelowTheFloor)
{
    struct Case
    {
        const char* name;
        double gain;
        double expected;
    };
    // Zero has no finite logarithm and a negative gain no real one, so both must come out as the
    // floor; 1e-6 would be -120 dB, 20 dB under it.
    const Case cases[] = {
        {"zero", 0.0, -100.0},
        {"negative", -0.5, -100.0},
        {"below the floor", 1e-6, -100.0},
        {"above the floor", 0.5, -6.020599913279624},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (Decibels::fromGainFloored (c.gain, -100.0), c.expected, 1e-9) << c.name;
        EXPECT_NEAR (Decibels::fromGainFloored (static_cast<float> (c.gain), -100.0f), static_cast<float> (c.expected),
                     1e-5f)
            << c.name;
    }
}
