#include "core/DensityProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using lathewise::DensityProfile;

TEST (DensityProfile, WindowsHoldTheirPeakAndPower)
{
    // 0.12 s at 1 kHz: two whole windows of 50 frames and one of 20. The
    // second window holds a single loud sample on the right.
    const double rate = 1000.0;
    std::vector<float> left (120, 0.5f), right (120, -0.25f);
    right[70] = -0.9f;
    const auto profile = DensityProfile::of (left.data(), right.data(), 120, rate);
    ASSERT_EQ (profile.peaks.size(), 3u);
    EXPECT_FLOAT_EQ (profile.peaks[0], 0.5f);
    EXPECT_FLOAT_EQ (profile.peaks[1], 0.9f);
    EXPECT_FLOAT_EQ (profile.peaks[2], 0.5f);
    EXPECT_NEAR (profile.powers[0], (0.25 + 0.0625) / 2.0, 1e-7);
    EXPECT_NEAR (profile.powers[1], (0.25 + (49 * 0.0625 + 0.81) / 50.0) / 2.0, 1e-7);
    EXPECT_NEAR (profile.powers[2], (0.25 + 0.0625) / 2.0, 1e-7);
}

TEST (DensityProfile, TheLimiterHoldsOnlyTheWindowsDrivenOverTheCeiling)
{
    // Half the windows peak at -12 dBFS, half at 0 dBFS, all of one power:
    // 6 dB of drive into a 0 dBFS ceiling takes the loud half 6 dB over (held
    // back to where it was) and the quiet half up by 6 dB.
    DensityProfile profile;
    profile.peaks = {0.25f, 1.0f, 0.25f, 1.0f};
    profile.powers.assign (4, 0.01f);
    EXPECT_NEAR (profile.loudnessChangeDb (0.0, 0.0, 0.0), 0.0, 1e-9);
    EXPECT_NEAR (profile.loudnessChangeDb (6.0, 0.0, 0.0), 10.0 * std::log10 ((std::pow (10.0, 0.6) + 1.0) / 2.0),
                 1e-6);
    // With every window under the ceiling a gain is a gain.
    EXPECT_NEAR (profile.loudnessChangeDb (-3.0, 0.0, 0.0), -3.0, 1e-9);
    // A true peak above the sample peak brings the ceiling nearer.
    EXPECT_LT (profile.loudnessChangeDb (6.0, 0.0, 1.0), profile.loudnessChangeDb (6.0, 0.0, 0.0));
    EXPECT_EQ (DensityProfile{}.loudnessChangeDb (6.0, 0.0, 0.0), 0.0) << "no windows, nothing to raise";
}
