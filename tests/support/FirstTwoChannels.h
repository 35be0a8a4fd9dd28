#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace lathewise::test
{
/** Checks that a stage works on channels 0 and 1 only, each independently of
    any further channel: run (a fresh stage over a copy of its input) is given
    the stereo input, its left channel alone, and four channels (the stereo pair
    twice). The mono output must equal the stereo left channel, the first two of
    the four the stereo output, and the last two must come back untouched, all
    to the bit. */
::testing::AssertionResult
processesOnlyFirstTwoChannels (const juce::AudioBuffer<float>& stereoIn,
                               const std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>& run);
} // namespace lathewise::test
