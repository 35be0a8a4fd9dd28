#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace lathewise::test
{
/** A measurement by libebur128, the independent meter the tests compare with. */
struct ReferenceLoudness
{
    double integratedLufs = 0.0; // -inf when nothing passes the gates
    double loudnessRangeLu = 0.0;
    double samplePeak = 0.0; // linear, larger channel
    double truePeak = 0.0;   // linear, larger channel
};

/** Measures the first two channels of a buffer with libebur128 (integrated
    loudness, loudness range, sample and true peak). libebur128 measures a mono
    file as dual-mono only when given two channels, so give it two. Test
    executables link libebur128. */
ReferenceLoudness measureWithLibebur128 (const juce::AudioBuffer<float>& buffer, double sampleRate);

/** libebur128's short-term loudness (LUFS; -inf for silence) at the end of
    every hop of hopFrames frames of the first two channels of buffer, and at
    its end when that falls inside a hop. */
std::vector<double> shortTermWithLibebur128 (const juce::AudioBuffer<float>& buffer, double sampleRate, int hopFrames);

/** One stream of a programme: its audio (the first two channels are read) at its rate. */
struct Programme
{
    const juce::AudioBuffer<float>* audio;
    double sampleRate;
};

/** The programme loudness of several streams gated together, by libebur128
    (ebur128_loudness_global_multiple), LUFS. */
double programmeLoudnessWithLibebur128 (const std::vector<Programme>& tracks);
} // namespace lathewise::test
