/*
 * Derives one gain per sample frame from the channel average and multiplies it into the buffer in
 * place. setAmount gives the ramp its target, process steps it once per frame, and prepare fits
 * envelopes and ramp to the sample rate.
 */
#include "TransientShaper.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
} // namespace

TransientShaper::TransientShaper()
{
    amountRamp.setCurrentAndTarget (amount);
    amountRamp.jumpToNextTarget();
}

void TransientShaper::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fastEnvelope.prepare (kFastAttackSec, kFastReleaseSec, sampleRate);
    slowEnvelope.prepare (kSlowAttackSec, kSlowReleaseSec, sampleRate);

    amountRamp.setLengthFromTime (sampleRate, kRampSec);
    amountRamp.setCurrentAndTarget (amount);
    amountRamp.jumpToNextTarget();
}

void TransientShaper::reset()
{
    fastEnvelope.reset();
    slowEnvelope.reset();
}

void TransientShaper::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}

void TransientShaper::process (juce::AudioBuffer<float>& buffer)
{
    // A zero amount alone is not enough to skip: the ramp must settle first, so switching off
    // fades out. The envelopes stand still while skipped.
    if (amount < kAmountFloor && ! amountRamp.isSmoothing() && amountRamp.getCurrentValue() < kAmountFloor)
        return;

    const int channels = buffer.getNumChannels();
    auto* const* data = buffer.getArrayOfWritePointers();
    // At least 1, so zero channels never give 0 / 0.
    const float divisor = static_cast<float> (std::max (channels, 1));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += data[ch][i];
        const float level = std::abs (sum / divisor);

        const float slow = slowEnvelope.process (level);
        const float fast = fastEnvelope.process (level);

        const float a = amountRamp.getNextValue();
        // With a = 1, fast 0.6 and slow 0.2 give 1 + 2 x 0.4 = 1.8. A negative difference counts
        // as 0, so decays are not turned down.
        const float gain = std::clamp (1.0f + kSensitivity * a * std::max (fast - slow, 0.0f), kMinGain, kMaxGain);
        for (int ch = 0; ch < channels; ++ch)
            data[ch][i] *= gain;
    }
}
} // namespace lathewise
