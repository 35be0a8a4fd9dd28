/*
 * Drives a linear glide through its settled, gliding and jumping states. The tests start from a
 * ramp settled at a value, set a target and compare the values that follow, so the results depend
 * on the order of the calls. Skipping samples must be interchangeable with stepping through them.
 */
#include "core/LinearRamp.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::LinearRamp;

namespace
{
LinearRamp rampAt (float value, int lengthSamples)
{
    LinearRamp ramp;
    ramp.setLengthSamples (lengthSamples);
    ramp.setCurrentAndTarget (value);
    return ramp;
}
} // namespace

TEST (LinearRamp, GlidesInEqualStepsAndLandsExactlyOnTheTarget)
{
    auto ramp = rampAt (0.0f, 4);
    ramp.setTarget (1.0f);
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f};
    for (const float value : expected)
        EXPECT_FLOAT_EQ (ramp.getNextValue(), value);
    EXPECT_FALSE (ramp.isSmoothing());
}

TEST (LinearRamp, SkippingLeavesTheStateSteppingLeaves)
{
    // A step of -1 / 10 is inexact in binary and the comparisons are exact, so skipping must round
    // as stepping does. The counts end inside the glide (1, 3, 7), on its last sample (10) and
    // past it (20).
    for (const int skipped : {1, 3, 7, 10, 20})
    {
        auto stepped = rampAt (0.3f, 10);
        auto skipping = rampAt (0.3f, 10);
        stepped.setTarget (-0.7f);
        skipping.setTarget (-0.7f);
        for (int i = 0; i < skipped; ++i)
            stepped.getNextValue();
        skipping.skip (skipped);
        EXPECT_EQ (skipping.getCurrentValue(), stepped.getCurrentValue()) << skipped;
        EXPECT_EQ (skipping.getNextValue(), stepped.getNextValue()) << skipped;
    }
}

TEST (LinearRamp, WhenATargetJumpsAndWhenItGlides)
{
    struct Case
    {
        const char* name;
        int lengthSamples;
        bool jumpFirst;
        float firstValue;  // after the first setTarget (1) from 0
        float secondValue; // after a second setTarget (3)
    };
    const Case cases[] = {
        {"a glide of two samples", 2, false, 0.5f, 2.0f},
        {"no length: every target jumps", 0, false, 1.0f, 3.0f},
        {"the first target after jumpToNextTarget jumps, the next glides", 2, true, 1.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        auto ramp = rampAt (0.0f, c.lengthSamples);
        if (c.jumpFirst)
            ramp.jumpToNextTarget();
        ramp.setTarget (1.0f);
        EXPECT_FLOAT_EQ (ramp.getNextValue(), c.firstValue) << c.name;
        // Ten samples outlast either length, so the second target starts from a settled 1; gliding
        // to 3 over two samples, the first value is 1 + 2 / 2 = 2.
        ramp.skip (10);
        ramp.setTarget (3.0f);
        EXPECT_FLOAT_EQ (ramp.getNextValue(), c.secondValue) << c.name;
    }
}

TEST (LinearRamp, ATargetWithinOneUnitInTheLastPlaceDoesNotRestartTheGlide)
{
    auto ramp = rampAt (0.0f, 4);
    ramp.setTarget (1.0f);
    ramp.getNextValue();
    ramp.setTarget (std::nextafter (1.0f, 2.0f));
    // This is the second step of the first glide, 2 * 0.25. A restart from 0.25 over four samples
    // would give 0.25 + 0.75 / 4 = 0.4375.
    EXPECT_FLOAT_EQ (ramp.getNextValue(), 0.5f);
}
