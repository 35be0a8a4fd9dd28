#include "core/Oversampling.h"

#include <gtest/gtest.h>

#include <limits>

using lathewise::Oversampling;

// Every rate comes to 176.4 kHz or more, with no more interpolation than that
// takes and never more than 4x.
TEST (Oversampling, FactorsBringEveryRateToTheInternalRate)
{
    struct Case
    {
        double rate;
        int factor;
    };
    const Case cases[] = {
        {8000.0, 4},  {22050.0, 4}, {32000.0, 4},  {44100.0, 4},  {48000.0, 4},  {64000.0, 4},  {88199.0, 4},
        {88200.0, 2}, {96000.0, 2}, {128000.0, 2}, {176399.0, 2}, {176400.0, 1}, {192000.0, 1}, {384000.0, 1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Oversampling::factorFor (c.rate), c.factor) << c.rate << " Hz";
        if (c.factor < Oversampling::kMaxFactor)
        {
            EXPECT_GE (c.rate * c.factor, Oversampling::kInternalRateHz) << c.rate << " Hz";
        }
    }
    for (double bad : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ (Oversampling::factorFor (bad), 4) << bad;
}
