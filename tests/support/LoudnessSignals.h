#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace lathewise::test
{
/** One stretch of a test-tone sequence: a level given as each channel's sine peak in dBFS. */
struct ToneSegment
{
    double seconds;
    double peakDb;
};

/** The loudness-meter test signals of EBU Tech 3341 / 3342: a stereo sine (in
    phase on both channels) whose level steps from segment to segment without a
    gap; the phase runs on across the steps. */
juce::AudioBuffer<float> makeToneSequence (const std::vector<ToneSegment>& segments, double sampleRate,
                                           double frequencyHz = 1000.0);

/** A stereo sine of the given peak and starting phase, faded in and out over
    fadeSec with raised-cosine ramps, so that the switch-on itself adds no
    interpolation overshoot. */
juce::AudioBuffer<float> makeFadedSine (double sampleRate, double seconds, double frequencyHz, double peak,
                                        double phaseRad, double fadeSec = 0.5);

/** Programme for cross-checking meters: bursts of noise (low-passed at a fifth
    of the rate, uncorrelated channels) cycling through quiet, middle and loud
    levels (-30, -20, -10 dBFS before the filter), each followed by a short
    stretch of digital silence. */
juce::AudioBuffer<float> makeNoiseBurstProgramme (double sampleRate, double seconds, std::uint32_t seed);

/** Programme with quiet and loud sections: a few partials and some noise under
    a repeated verse (-30 dBFS), build-up, chorus (-12 dBFS) and fall; the
    channels differ slightly. */
juce::AudioBuffer<float> makeDynamicProgramme (double sampleRate, double seconds, std::uint32_t seed);
} // namespace lathewise::test
