#include "WarmthSaturator.h"

namespace lathewise
{
void WarmthSaturator::prepare (double sampleRate)
{
    saturator.prepare (sampleRate, juce::dsp::StateVariableTPTFilterType::lowpass, kLowPassHz, false);
}

void WarmthSaturator::reset()
{
    saturator.reset();
}

void WarmthSaturator::setAmount (float newAmount) noexcept
{
    saturator.setAmount (newAmount);
}

void WarmthSaturator::process (juce::AudioBuffer<float>& buffer)
{
    // The curve hears the input with its lows lifted; its symmetric residue
    // carries odd harmonics only.
    saturator.process (buffer, kDrivePerAmount, kMaxMix, 0.0f,
                       [] (float x, float lows) { return x + kLowLift * lows; });
}
} // namespace lathewise
