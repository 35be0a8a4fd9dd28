#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace lathewise::test
{
/** Music-like stereo programme for whole-chain tests: a decaying kick every
    half second (the peaks), a bass line, a three-note chord, off-beat hi-hat
    noise and a slow swell, channels slightly different. Scaled so the larger
    channel's sample peak is peakDb dBFS; reproducible from the seed. */
juce::AudioBuffer<float> makeBeatProgramme (double sampleRate, double seconds, double peakDb, std::uint32_t seed);
} // namespace lathewise::test
