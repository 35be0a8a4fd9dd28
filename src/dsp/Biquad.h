#pragma once

#include "core/FloatBarrier.h"

namespace lathewise
{
/** One second-order section in transposed direct form II, one channel, with
    the arithmetic of juce::dsp::IIR::Filter<float>::processSample step for
    step, so it gives the same samples; defined here so a cascade of sections
    inlines into one loop instead of costing two calls (the library's filter
    asks its coefficient object for its order on every sample) per section
    and sample. */
class Biquad
{
public:
    /** b0, b1, b2, a1, a2, already divided by a0 (the library's coefficient
        object holds them so). The memory is kept. */
    void setCoefficients (const float* normalised) noexcept
    {
        b0 = normalised[0];
        b1 = normalised[1];
        b2 = normalised[2];
        a1 = normalised[3];
        a2 = normalised[4];
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float input) noexcept
    {
        input = FloatBarrier::pass (input);
        const float output = (b0 * input) + s1;
        s1 = (b1 * input) - (a1 * output) + s2;
        s2 = (b2 * input) - (a2 * output);
        return FloatBarrier::pass (output);
    }

private:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};
} // namespace lathewise
