#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace lathewise::test
{
// Uniform white noise of the given peak amplitude, an independent sequence per
// channel, reproducible from the seed.
juce::AudioBuffer<float> makeWhiteNoise (int channels, int frames, double amplitude, std::uint32_t seed);

// The same drawn in float: one engine value per sample, so for a given seed
// the samples differ from makeWhiteNoise's.
juce::AudioBuffer<float> makeFloatWhiteNoise (int channels, int frames, float amplitude, std::uint32_t seed);
} // namespace lathewise::test
