#pragma once

#include "core/LinearRamp.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace lathewise
{
/** Mid/side stereo stage: folds the side signal towards mono below a low
    split and above a high split, then scales what is left of the side signal
    (the width). The mid signal, and so the mono sum L + R, is never touched.
    Works on channels 0 (left) and 1 (right) of stereo buffers only. */
class StereoTools
{
public:
    static constexpr double kRampSec = 0.04;
    static constexpr float kAmountFloor = 0.0001f;
    static constexpr float kWidthTolerance = 1.0e-6f;
    static constexpr float kMinWidth = 0.5f;
    static constexpr float kMaxWidth = 1.5f;
    static constexpr float kDefaultMonoLowHz = 120.0f;
    static constexpr float kMinMonoLowHz = 40.0f;
    static constexpr float kMaxMonoLowHz = 250.0f;
    static constexpr float kDefaultMonoHighHz = 10000.0f;
    static constexpr float kMinMonoHighHz = 6000.0f;
    static constexpr float kMaxMonoHighHz = 16000.0f;

    StereoTools();

    void prepare (double sampleRate);

    /** Clears the split filters; the amount and width ramps keep their state. */
    void reset();

    /** amount 0..1 folds the side signal below frequencyHz (40..250 Hz) to mono. */
    void setMonoLow (float amount, float frequencyHz);

    /** amount 0..1 folds the side signal above frequencyHz (6..16 kHz) to mono. */
    void setMonoHigh (float amount, float frequencyHz);

    /** Side gain, clamped to 0.5..1.5; 1 leaves the image as it is. */
    void setWidth (float sideGain);

    void process (juce::AudioBuffer<float>& buffer);

private:
    void applyCutoffs();

    double sampleRate = 44100.0;
    float monoLowAmount = 0.0f;
    float monoHighAmount = 0.0f;
    float width = 1.0f;
    float monoLowHz = kDefaultMonoLowHz;
    float monoHighHz = kDefaultMonoHighHz;

    LinearRamp monoLowRamp;
    LinearRamp monoHighRamp;
    LinearRamp widthRamp;

    // The low split high-passes the side signal and the high split low-passes
    // it: the part kept at full amount is the filter output, the part folded
    // to mono is its complement.
    StateVariableFilter lowSplit;
    StateVariableFilter highSplit;
};
} // namespace lathewise
