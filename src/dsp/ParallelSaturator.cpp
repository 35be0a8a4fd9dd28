#include "ParallelSaturator.h"

#include "FrequencyLimit.h"

namespace lathewise
{
void ParallelSaturator::prepare (double sampleRate, juce::dsp::StateVariableTPTFilterType filterType, double cutoffHz)
{
    const juce::dsp::ProcessSpec processSpec{sampleRate, static_cast<juce::uint32> (kFilterBlockSize), 1};
    for (auto& f : filters)
    {
        f.setType (filterType);
        f.prepare (processSpec);
        f.setCutoffFrequency (static_cast<float> (limitDesignFrequency (cutoffHz, sampleRate)));
    }

    amountRamp.setLengthFromTime (sampleRate, kAmountRampSec);
    amountRamp.setCurrentAndTarget (amount);
    reset();
}

void ParallelSaturator::reset()
{
    for (auto& f : filters)
        f.reset();
    for (auto& curve : curves)
        curve.reset();
}

void ParallelSaturator::setAmount (float newAmount) noexcept
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}
} // namespace lathewise
