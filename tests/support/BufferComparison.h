#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise::test
{
/** Same shape and every sample the same to the bit. */
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace lathewise::test
