#include "TransientShaper.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
float envelopeCoefficient (double seconds, double sampleRate) noexcept
{
    return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
}

inline void follow (float& envelope, float input, float attack, float release) noexcept
{
    envelope += (input > envelope ? attack : release) * (input - envelope);
}
} // namespace

TransientShaper::TransientShaper()
{
    amountRamp.setCurrentAndTarget (amount);
}

void TransientShaper::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fastAttack = envelopeCoefficient (kFastAttackSec, sampleRate);
    fastRelease = envelopeCoefficient (kFastReleaseSec, sampleRate);
    slowAttack = envelopeCoefficient (kSlowAttackSec, sampleRate);
    slowRelease = envelopeCoefficient (kSlowReleaseSec, sampleRate);

    amountRamp.setLengthFromTime (sampleRate, kRampSec);
    amountRamp.setCurrentAndTarget (amount);
    firstAmountAfterPrepare = true;
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
}

void TransientShaper::reset()
{
    fastEnvelope = 0.0f;
    slowEnvelope = 0.0f;
}

void TransientShaper::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    if (firstAmountAfterPrepare)
    {
        amountRamp.setCurrentAndTarget (amount);
        firstAmountAfterPrepare = false;
        return;
    }
    amountRamp.setTarget (amount);
}

void TransientShaper::process (juce::AudioBuffer<float>& buffer)
{
    if (amount < kAmountFloor && ! amountRamp.isSmoothing() && amountRamp.getCurrentValue() < kAmountFloor)
        return;

    const int channels = buffer.getNumChannels();
    auto* const* data = buffer.getArrayOfWritePointers();
    const float divisor = static_cast<float> (std::max (channels, 1));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += data[ch][i];
        const float level = std::abs (sum / divisor);

        follow (slowEnvelope, level, slowAttack, slowRelease);
        follow (fastEnvelope, level, fastAttack, fastRelease);

        const float a = amountRamp.getNextValue();
        const float gain =
            std::clamp (1.0f + kSensitivity * a * std::max (fastEnvelope - slowEnvelope, 0.0f), kMinGain, kMaxGain);
        for (int ch = 0; ch < channels; ++ch)
            data[ch][i] *= gain;
    }
}
} // namespace lathewise
