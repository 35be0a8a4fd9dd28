#pragma once

namespace lathewise
{
/** First-order DC blocker y[n] = x[n] - x[n-1] + 0.995 y[n-1], for the curve
    stages whose asymmetric shapes produce DC (corner near 35 Hz at 44.1 kHz). */
struct DcBlocker
{
    static constexpr float kPole = 0.995f;

    float previousInput = 0.0f;
    float previousOutput = 0.0f;

    float process (float x) noexcept
    {
        const float y = x - previousInput + kPole * previousOutput;
        previousInput = x;
        previousOutput = y;
        return y;
    }

    void reset() noexcept { *this = {}; }
};
} // namespace lathewise
