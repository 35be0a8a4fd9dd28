#include "AnalogLifeSaturator.h"

namespace lathewise
{
void AnalogLifeSaturator::prepare (double sampleRate)
{
    // The biased curve adds DC; a first-order blocker on the residue removes it.
    saturator.prepare (sampleRate, juce::dsp::StateVariableTPTFilterType::highpass, kHighPassHz, true);
}

void AnalogLifeSaturator::reset()
{
    saturator.reset();
}

void AnalogLifeSaturator::setAmount (float newAmount) noexcept
{
    saturator.setAmount (newAmount);
}

void AnalogLifeSaturator::process (juce::AudioBuffer<float>& buffer)
{
    saturator.process (buffer, kDrivePerAmount, kMaxMix, kBias, [] (float, float highs) { return highs; });
}
} // namespace lathewise
