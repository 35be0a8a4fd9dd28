#pragma once

#include <cmath>
#include <numbers>

namespace lathewise
{
/** First-order DC blocker y[n] = x[n] - x[n-1] + p y[n-1]. The curve stages
    whose asymmetric shapes produce DC keep the default pole 0.995 (corner near
    35 Hz at 44.1 kHz); the chain's input stage sets a pole for a corner of a
    few hertz, far below the music. */
struct DcBlocker
{
    static constexpr float kPole = 0.995f;

    float pole = kPole;
    float previousInput = 0.0f;
    float previousOutput = 0.0f;

    /** The pole whose corner lies at cornerHz (about 3 dB down) at the rate:
        exp(-2 pi cornerHz / sampleRate), in double, then rounded to float. */
    static float poleFor (double cornerHz, double sampleRate) noexcept
    {
        return static_cast<float> (std::exp (-2.0 * std::numbers::pi * cornerHz / sampleRate));
    }

    float process (float x) noexcept
    {
        const float y = x - previousInput + pole * previousOutput;
        previousInput = x;
        previousOutput = y;
        return y;
    }

    /** Clears the memory; the pole stays. */
    void reset() noexcept { previousInput = previousOutput = 0.0f; }
};
} // namespace lathewise
