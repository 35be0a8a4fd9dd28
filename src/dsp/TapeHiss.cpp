#include "TapeHiss.h"

#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
void TapeHiss::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const juce::dsp::ProcessSpec processSpec{sampleRate, 512, 1};
    highPass.prepare (processSpec);
    lowPass.prepare (processSpec);
    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    // Below 31 kHz sample rate one or both band edges lie past the highest
    // designable frequency; the band then narrows towards that limit.
    highPass.setCutoffFrequency (static_cast<float> (limitDesignFrequency (kHighPassHz, sampleRate)));
    lowPass.setCutoffFrequency (static_cast<float> (limitDesignFrequency (kLowPassHz, sampleRate)));

    follower.prepare (kFollowerAttackSec, kFollowerReleaseSec, sampleRate);

    reset();
}

void TapeHiss::reset()
{
    follower.reset();
    pink0 = pink1 = pink2 = 0.0f;
    highPass.reset();
    lowPass.reset();
    noise.setSeed (kNoiseSeed);
}

void TapeHiss::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
}

void TapeHiss::process (juce::AudioBuffer<float>& buffer)
{
    if (amount < kAmountFloor)
        return;

    const float level = juce::Decibels::decibelsToGain (kLevelRangeDb * amount + kQuietestLevelDb);
    const int channels = buffer.getNumChannels();
    auto* left = channels > 0 ? buffer.getWritePointer (0) : nullptr;
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float input = 0.0f;
        if (right != nullptr)
            input = (std::abs (left[i]) + std::abs (right[i])) * 0.5f;
        else if (left != nullptr)
            input = std::abs (left[i]);
        const float musicLevel = follower.process (input);

        const float white = 2.0f * noise.nextFloat() - 1.0f;

        // Economy pink filter: three one-pole sections summed with a direct
        // term, within about 0.5 dB of -3 dB/octave across the audio band.
        pink0 = 0.99765f * pink0 + 0.099046f * white;
        pink1 = 0.963f * pink1 + 0.2965164f * white;
        pink2 = 0.57f * pink2 + 1.0526913f * white;
        const float pink = pink0 + pink1 + pink2 + 0.1848f * white;

        const float hiss = lowPass.processSample (highPass.processSample (0.05f * pink));

        // 0.7 in silence, 1 once the music's level reaches 0.25 (-12 dBFS).
        const float musicFactor = 0.7f + 0.3f * std::min (4.0f * musicLevel, 1.0f);
        const float added = hiss * level * musicFactor;

        if (left != nullptr)
            left[i] += added;
        if (right != nullptr)
            right[i] += kRightChannelGain * added;
    }
}
} // namespace lathewise
