#pragma once

#include "core/LinearRamp.h"
#include "dsp/EnvelopeFollower.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace lathewise
{
/** Turns down the upper part of the spectrum (above a one-pole split near
    0.026 x the sample rate, 1.14 kHz at 44.1 kHz) while the 7 kHz band is
    loud relative to the whole signal. The band and the broadband envelopes
    are compared in dB every 8 samples; the gain glides to each new value over
    those 8 samples. Works on channels 0 and 1. */
class DeEsser
{
public:
    static constexpr float kAmountFloor = 0.0001f;
    static constexpr float kDetectorHz = 7000.0f;
    static constexpr float kDetectorResonance = 0.5f;
    static constexpr double kAttackSec = 0.003;
    static constexpr double kReleaseSec = 0.05;
    static constexpr int kGainUpdateSamples = 8;

    // The reduction starts where the band envelope comes within
    // kThresholdBelowBroadbandDb + kAmountThresholdDb x amount dB of the
    // broadband envelope, and grows by kRatio dB per dB above that.
    static constexpr float kThresholdBelowBroadbandDb = 12.0f;
    static constexpr float kAmountThresholdDb = 10.0f;
    static constexpr float kRatio = 0.6f;
    static constexpr float kMinReductionLimitDb = 2.0f;    // limit at amount 0
    static constexpr float kAmountReductionLimitDb = 8.0f; // added at amount 1

    static constexpr float kSplitCoefficient = 0.15f;

    void prepare (double sampleRate);
    void reset();
    void setAmount (float amount); // clamps to 0..1
    void process (juce::AudioBuffer<float>& buffer);

private:
    float targetGain() const noexcept;

    double sampleRate = 44100.0;
    float amount = 0.0f;

    std::array<StateVariableFilter, 2> detectors;

    EnvelopeFollower sibilanceEnvelope;
    EnvelopeFollower broadbandEnvelope;
    LinearRamp gain;         // linear gain on the upper part
    int samplesToUpdate = 0; // until the next gain target
    std::array<float, 2> splitStates{};
};
} // namespace lathewise
