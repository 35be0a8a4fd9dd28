#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise::test
{
// A sine of the given peak amplitude on every channel.
juce::AudioBuffer<float> makeSine (int channels, int frames, double sampleRate, double frequencyHz, double amplitude,
                                   double phaseRad = 0.0);
} // namespace lathewise::test
