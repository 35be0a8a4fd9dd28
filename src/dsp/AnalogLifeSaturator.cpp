#include "AnalogLifeSaturator.h"

namespace lathewise
{
void AnalogLifeSaturator::prepare (double sampleRate)
{
    saturator.prepare (sampleRate, juce::dsp::StateVariableTPTFilterType::highpass, kHighPassHz);
    previousResidue = {};
    previousBlockedResidue = {};
}

void AnalogLifeSaturator::reset()
{
    saturator.reset();
    previousResidue = {};
    previousBlockedResidue = {};
}

void AnalogLifeSaturator::setAmount (float newAmount) noexcept
{
    saturator.setAmount (newAmount);
}

void AnalogLifeSaturator::process (juce::AudioBuffer<float>& buffer)
{
    saturator.process (buffer, kDrivePerAmount, kMaxMix, kBias,
                       [this] (size_t ch, float x) { return saturator.filter (ch, x); },
                       [this] (size_t ch, float residue)
                       {
                           const auto blocked =
                               residue - previousResidue[ch] + kDcBlockerPole * previousBlockedResidue[ch];
                           previousResidue[ch] = residue;
                           previousBlockedResidue[ch] = blocked;
                           return blocked;
                       });
}
} // namespace lathewise
