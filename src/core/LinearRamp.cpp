/*
 * Glides a value in equal steps: setTarget fixes the step and the count, then getNextValue or skip
 * counts down. The last step assigns the target itself, so rounding gathered on the way does not
 * remain. A new length takes effect at the next setTarget.
 */
#include "LinearRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lathewise
{
void LinearRamp::setLengthFromTime (double sampleRate, double seconds) noexcept
{
    lengthSamples = static_cast<int> (std::floor (seconds * sampleRate));
}

void LinearRamp::setCurrentAndTarget (float value) noexcept
{
    current = target = value;
    stepsLeft = 0;
}

void LinearRamp::setTarget (float value) noexcept
{
    if (jumpNext)
    {
        jumpNext = false;
        setCurrentAndTarget (value);
        return;
    }
    // A repeated target must not restart a running glide, or its end would keep moving away.
    if (approximatelyEqual (value, target))
        return;

    if (lengthSamples < 1)
    {
        setCurrentAndTarget (value);
        return;
    }

    target = value;
    stepsLeft = lengthSamples;
    // Measured from current, even mid-glide, so retargeting causes no jump; 0 to 1 over 4 samples
    // steps by 0.25.
    step = (target - current) / static_cast<float> (lengthSamples);
}

void LinearRamp::skip (int samples) noexcept
{
    if (samples <= 0 || stepsLeft <= 0)
        return;

    if (samples >= stepsLeft)
    {
        current = target;
        stepsLeft = 0;
        return;
    }

    // Same arithmetic as calling getNextValue() repeatedly, so skipping and
    // stepping leave identical state.
    for (int i = 0; i < samples; ++i)
        getNextValue();
}

bool LinearRamp::approximatelyEqual (float a, float b) noexcept
{
    // Equal infinities would subtract to NaN and fail the test below; NaN matches nothing.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<float>::min()
           || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace lathewise
