#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace lathewise::test
{
struct NamedSignal
{
    std::string name;
    juce::AudioBuffer<float> buffer;
};

/** Inputs that push a stage to its numeric limits, each on every channel:
    full-scale white noise, full-scale positive and negative DC, full-scale
    impulses of alternating sign every 997 samples, a full-scale square wave at
    half the sample rate, and silence. */
std::vector<NamedSignal> makeStressSignals (int channels, int frames, unsigned seed = 1);

/** True when every sample of every channel is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** True when both buffers have the same shape and equal samples (-0 == +0). */
bool samplesEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace lathewise::test
