/*
 * Checks the one-pole envelope follower against the exponential curve its attack and release times
 * imply, and checks that a reset clears the level while keeping the coefficients. The follower
 * must be prepared with both times and the sample rate before it processes anything.
 */
#include "dsp/EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::EnvelopeFollower;

// A step is followed geometrically: after n samples the envelope has covered
// 1 - (1 - a)^n of the distance, and after one time constant 1 - 1/e of it.
TEST (EnvelopeFollower, AttackAndReleaseFollowTheirTimeConstants)
{
    struct Case
    {
        const char* name;
        double attackSec;
        double releaseSec;
        double rate;
    };
    const Case cases[] = {{"3 ms / 50 ms at 44.1 kHz", 0.003, 0.05, 44100.0},
                          {"20 ms / 100 ms at 48 kHz", 0.02, 0.1, 48000.0},
                          {"50 ms / 200 ms at 8 kHz", 0.05, 0.2, 8000.0}};
    for (const auto& c : cases)
    {
        EnvelopeFollower follower;
        follower.prepare (c.attackSec, c.releaseSec, c.rate);
        // 3 ms at 44.1 kHz is 132.3 samples, rounded to 132; the 2e-3 tolerance covers the error
        // of about 0.0008 this causes.
        const auto attackSamples = static_cast<int> (std::lround (c.attackSec * c.rate));
        float level = 0.0f;
        for (int n = 0; n < attackSamples; ++n)
            level = follower.process (1.0f);
        EXPECT_NEAR (level, 1.0 - std::exp (-1.0), 2e-3) << c.name << ": attack";

        // Sets the level directly, so the release starts from exactly 1 and not from the 0.63 the
        // attack reached.
        follower.envelope = 1.0f;
        const auto releaseSamples = static_cast<int> (std::lround (c.releaseSec * c.rate));
        for (int n = 0; n < releaseSamples; ++n)
            level = follower.process (0.0f);
        EXPECT_NEAR (level, std::exp (-1.0), 2e-3) << c.name << ": release";
    }
}

TEST (EnvelopeFollower, ResetForgetsTheLevelButKeepsTheTimes)
{
    EnvelopeFollower follower;
    follower.prepare (0.01, 0.1, 44100.0);
    follower.process (1.0f);
    follower.reset();
    EXPECT_EQ (follower.envelope, 0.0f);
    EXPECT_EQ (follower.attack, EnvelopeFollower::coefficient (0.01, 44100.0));
    // One step from zero towards 1 moves by exactly the attack coefficient.
    EXPECT_FLOAT_EQ (follower.process (1.0f), follower.attack);
}
