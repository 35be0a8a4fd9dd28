#pragma once

#include "core/FloatBarrier.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace lathewise
{
/** The topology-preserving-transform state-variable filter (Zavalishin), one
    channel, with the arithmetic of juce::dsp::StateVariableTPTFilter step for
    step, so it gives the same samples; defined here so the per-sample step
    inlines into the stages' loops instead of costing a call, a channel lookup
    and a switch on the type for every sample. */
class StateVariableFilter
{
public:
    using Type = juce::dsp::StateVariableTPTFilterType;

    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        sampleRate = processSpec.sampleRate;
        reset();
        update();
    }

    void setType (Type type) noexcept { filterType = type; }

    void setCutoffFrequency (float hz)
    {
        cutoffHz = hz;
        update();
    }

    void setResonance (float newResonance)
    {
        resonance = newResonance;
        update();
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float processSample (float input) noexcept
    {
        input = FloatBarrier::pass (input);
        const float yHP = h * (input - s1 * (g + R2) - s2);

        const float yBP = yHP * g + s1;
        s1 = yHP * g + yBP;

        const float yLP = yBP * g + s2;
        s2 = yBP * g + yLP;

        return FloatBarrier::pass (filterType == Type::bandpass ? yBP : filterType == Type::highpass ? yHP : yLP);
    }

private:
    void update()
    {
        g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate));
        R2 = static_cast<float> (1.0 / resonance);
        h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
    }

    Type filterType = Type::lowpass;
    double sampleRate = 44100.0;
    float cutoffHz = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    float g = 0.0f, h = 0.0f, R2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};
} // namespace lathewise
