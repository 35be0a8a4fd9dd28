#pragma once

#include "BlockProcessing.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise::test
{
/** A copy of input through a fresh saturator (WarmthSaturator or
    AnalogLifeSaturator) at the given amount, run in blocks of 512. The amount
    is set before prepare, so it applies from the first sample with no glide. */
template <typename Saturator>
juce::AudioBuffer<float> saturated (float amount, double sampleRate, const juce::AudioBuffer<float>& input)
{
    Saturator stage;
    stage.setAmount (amount);
    stage.prepare (sampleRate);
    juce::AudioBuffer<float> output (input);
    processInBlocks (stage, output, 512);
    return output;
}
} // namespace lathewise::test
