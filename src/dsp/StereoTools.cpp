#include "StereoTools.h"

#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
StereoTools::StereoTools()
{
    monoLowRamp.setCurrentAndTarget (monoLowAmount);
    monoHighRamp.setCurrentAndTarget (monoHighAmount);
    widthRamp.setCurrentAndTarget (width);
}

void StereoTools::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    const juce::dsp::ProcessSpec processSpec{sampleRate, 512, 1};
    lowSplit.prepare (processSpec);
    highSplit.prepare (processSpec);
    lowSplit.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highSplit.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    applyCutoffs();

    for (auto* ramp : {&monoLowRamp, &monoHighRamp, &widthRamp})
        ramp->setLengthFromTime (sampleRate, kRampSec);
    monoLowRamp.setCurrentAndTarget (monoLowAmount);
    monoHighRamp.setCurrentAndTarget (monoHighAmount);
    widthRamp.setCurrentAndTarget (width);

    reset();
}

void StereoTools::reset()
{
    lowSplit.reset();
    highSplit.reset();
}

void StereoTools::setMonoLow (float amount, float frequencyHz)
{
    monoLowAmount = std::clamp (amount, 0.0f, 1.0f);
    monoLowRamp.setTarget (monoLowAmount);
    monoLowHz = std::clamp (frequencyHz, kMinMonoLowHz, kMaxMonoLowHz);
    applyCutoffs();
}

void StereoTools::setMonoHigh (float amount, float frequencyHz)
{
    monoHighAmount = std::clamp (amount, 0.0f, 1.0f);
    monoHighRamp.setTarget (monoHighAmount);
    monoHighHz = std::clamp (frequencyHz, kMinMonoHighHz, kMaxMonoHighHz);
    applyCutoffs();
}

void StereoTools::setWidth (float sideGain)
{
    width = std::clamp (sideGain, kMinWidth, kMaxWidth);
    widthRamp.setTarget (width);
}

void StereoTools::applyCutoffs()
{
    // The high split sits at 6 kHz or more: at 13.3 kHz sample rate and below
    // that is past the highest frequency the filter can be designed at.
    lowSplit.setCutoffFrequency (static_cast<float> (limitDesignFrequency (monoLowHz, sampleRate)));
    highSplit.setCutoffFrequency (static_cast<float> (limitDesignFrequency (monoHighHz, sampleRate)));
}

void StereoTools::process (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() < 2)
        return;

    const bool ramping = monoLowRamp.isSmoothing() || monoHighRamp.isSmoothing() || widthRamp.isSmoothing();
    if (! ramping && monoLowRamp.getCurrentValue() <= kAmountFloor && monoHighRamp.getCurrentValue() <= kAmountFloor
        && std::abs (widthRamp.getCurrentValue() - 1.0f) <= kWidthTolerance)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float monoLow = monoLowRamp.getNextValue();
        const float monoHigh = monoHighRamp.getNextValue();
        const float sideGain = widthRamp.getNextValue();

        const float l = left[i];
        const float r = right[i];
        float side = (l - r) * 0.5f;

        // Each split keeps its filter output and scales the complement, so a
        // fully folded band is removed with the filter's full 12 dB/octave
        // slope and a partial amount never lifts the side signal anywhere.
        // A split whose amount is at the floor is not run: its state holds.
        if (monoLow > kAmountFloor)
        {
            const float above = lowSplit.processSample (side);
            side = above + (1.0f - monoLow) * (side - above);
        }

        if (monoHigh > kAmountFloor)
        {
            const float below = highSplit.processSample (side);
            side = below + (1.0f - monoHigh) * (side - below);
        }

        const float mid = (l + r) * 0.5f;
        const float scaledSide = sideGain * side;
        left[i] = mid + scaledSide;
        right[i] = mid - scaledSide;
    }
}
} // namespace lathewise
