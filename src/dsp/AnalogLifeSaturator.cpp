/*
 * Hands fixed drive, mix and bias constants to a shared parallel saturator, along with two
 * per-sample callbacks: one high-passes the curve's input with that saturator's own filter, the
 * other runs the residue through the channel's DC blocker held here.
 */
#include "AnalogLifeSaturator.h"

namespace lathewise
{
void AnalogLifeSaturator::prepare (double sampleRate)
{
    saturator.prepare (sampleRate, juce::dsp::StateVariableTPTFilterType::highpass, kHighPassHz);
    dcBlockers = {};
}

void AnalogLifeSaturator::reset()
{
    saturator.reset();
    dcBlockers = {};
}

void AnalogLifeSaturator::setAmount (float newAmount) noexcept
{
    saturator.setAmount (newAmount);
}

void AnalogLifeSaturator::process (juce::AudioBuffer<float>& buffer)
{
    saturator.process (
        buffer, kDrivePerAmount, kMaxMix, kBias, [this] (size_t ch, float x) { return saturator.filter (ch, x); },
        [this] (size_t ch, float residue) { return dcBlockers[ch].process (residue); });
}
} // namespace lathewise
