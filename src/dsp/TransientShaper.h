#pragma once

#include "core/LinearRamp.h"
#include "dsp/EnvelopeFollower.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise
{
/** Raises the level briefly at attacks: a fast envelope (3 ms attack, 30 ms
    release) running ahead of a slow one (20 ms, 100 ms) marks a transient, and
    the gain 1 + 2 x amount x (fast - slow), capped at 2 (+6 dB), is applied to
    every channel alike. */
class TransientShaper
{
public:
    static constexpr float kAmountFloor = 0.0001f;
    static constexpr double kRampSec = 0.04;
    static constexpr double kFastAttackSec = 0.003;
    static constexpr double kFastReleaseSec = 0.03;
    static constexpr double kSlowAttackSec = 0.02;
    static constexpr double kSlowReleaseSec = 0.1;
    static constexpr float kSensitivity = 2.0f;
    static constexpr float kMinGain = 0.5f;
    static constexpr float kMaxGain = 2.0f;

    TransientShaper();

    /** Also makes the next setAmount take effect at once instead of ramping. */
    void prepare (double sampleRate);

    /** Clears the two envelopes; the amount ramp keeps its state. */
    void reset();

    void setAmount (float amount); // clamps to 0..1
    void process (juce::AudioBuffer<float>& buffer);

private:
    double sampleRate = 44100.0;
    float amount = 0.0f;
    LinearRamp amountRamp;

    EnvelopeFollower fastEnvelope;
    EnvelopeFollower slowEnvelope;
};
} // namespace lathewise
