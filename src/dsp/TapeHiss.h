#pragma once

#include "dsp/EnvelopeFollower.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

namespace lathewise
{
/** Adds a quiet band-limited pink hiss (4 to 14 kHz) whose level rises a
    little with the music. The noise generator is seeded identically by
    prepare and reset, so two renders of one song carry the same hiss sample
    for sample. */
class TapeHiss
{
public:
    static constexpr juce::int64 kNoiseSeed = 90457703929164; // 0x5245534F554C
    static constexpr float kAmountFloor = 0.0001f;
    static constexpr float kQuietestLevelDb = -72.0f; // at amount 0
    static constexpr float kLevelRangeDb = 24.0f;     // -48 dB at amount 1
    static constexpr float kHighPassHz = 4000.0f;
    static constexpr float kLowPassHz = 14000.0f;
    static constexpr double kFollowerAttackSec = 0.05;
    static constexpr double kFollowerReleaseSec = 0.2;
    static constexpr float kRightChannelGain = 0.97f;

    void prepare (double sampleRate);

    /** Clears the follower, the pink filter and the band filters and restarts
        the identical noise sequence. */
    void reset();

    void setAmount (float amount); // clamps to 0..1
    void process (juce::AudioBuffer<float>& buffer);

private:
    double sampleRate = 44100.0;
    float amount = 0.0f;

    EnvelopeFollower follower;

    StateVariableFilter highPass;
    StateVariableFilter lowPass;

    // Pink-noise filter states of the three one-pole sections.
    float pink0 = 0.0f;
    float pink1 = 0.0f;
    float pink2 = 0.0f;

    juce::Random noise{kNoiseSeed};
};
} // namespace lathewise
