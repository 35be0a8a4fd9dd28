/*
 * Compares the DC blocker's settled output with the gain computed from its pole, and checks that a
 * reset instance behaves exactly like a new one.
 */
#include "dsp/DcBlocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using lathewise::DcBlocker;

TEST (DcBlocker, RemovesDcAndPassesTonesWithTheAnalyticGain)
{
    DcBlocker dc;
    float y = 0.0f;
    for (int n = 0; n < 20000; ++n)
        y = dc.process (0.5f);
    EXPECT_NEAR (y, 0.0f, 1e-6f) << "a constant input decays to nothing";

    // |H(w)| = |1 - e^-jw| / |1 - p e^-jw| at 30, 100 and 1000 Hz (44.1 kHz).
    for (const double hz : {30.0, 100.0, 1000.0})
    {
        const double w = 2.0 * std::numbers::pi * hz / 44100.0;
        // This is e^-jw, the one-sample delay at w, so 1 - z is the numerator of H.
        const auto z = std::polar (1.0, -w);
        const double expected = std::abs (1.0 - z) / std::abs (1.0 - static_cast<double> (DcBlocker::kPole) * z);

        DcBlocker blocker;
        double peak = 0.0;
        for (int n = 0; n < 88200; ++n)
        {
            const float out = blocker.process (static_cast<float> (std::sin (w * n)));
            // The first of the two seconds is ignored, because the filter's start-up transient
            // could exceed the steady peak.
            if (n >= 44100)
                peak = std::max (peak, static_cast<double> (std::abs (out)));
        }
        EXPECT_NEAR (peak, expected, 2e-3) << hz << " Hz";
    }
}

TEST (DcBlocker, ResetClearsItsMemory)
{
    DcBlocker dc;
    dc.process (1.0f);
    dc.process (0.3f);
    dc.reset();
    DcBlocker fresh;
    for (float x : {0.25f, -0.5f, 0.75f})
        EXPECT_EQ (dc.process (x), fresh.process (x));
}
