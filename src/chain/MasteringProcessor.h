#pragma once

#include "dsp/AnalogLifeSaturator.h"
#include "dsp/DcOffsetFilter.h"
#include "dsp/DeChirp.h"
#include "dsp/DeEsser.h"
#include "dsp/EqProcessor.h"
#include "dsp/Exciter.h"
#include "dsp/FinalClipper.h"
#include "core/LinearRamp.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "dsp/StereoTools.h"
#include "dsp/TapeHiss.h"
#include "dsp/ToneBank.h"
#include "dsp/TransientShaper.h"
#include "dsp/TruePeakLimiter.h"
#include "dsp/WarmthSaturator.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace lathewise
{
/** The mastering chain: one instance of every stage, fed from one ParameterState
    and run in a fixed order on each block. Between the stages it applies the
    song's fades, the tone bank, a smoothed loudness-match gain and output peak
    meters. Whenever the settings process the song at all, the chain first
    removes the source's DC offset; neutral settings without a gain deliver the
    source's own samples.

    Calling contract: construct, prepare (sampleRate, blockSize), setParameters
    once, then process consecutive blocks of at most blockSize frames on one or
    two channels, passing each block's song position and the song length. The
    output is delayed by PhaseCoherentMultiband::kLatencySamples plus the
    limiter's look-ahead; the processor's own stages add no delay. */
class MasteringProcessor
{
public:
    static constexpr double kNormalizeRampSec = 0.05;
    /** A loudness-match gain within this distance of 1 is not applied. */
    static constexpr float kUnityGainTolerance = 1.0e-6f;
    /** A loudness-match gain at or below this is silence. */
    static constexpr float kSilenceGainDb = -100.0f;
    /** Per-block decay of the output peak meters. */
    static constexpr float kPeakMeterDecay = 0.999f;
    static constexpr float kMonoLowHz = 120.0f;
    static constexpr float kMonoHighHz = 10000.0f;

    MasteringProcessor();
    MasteringProcessor (const MasteringProcessor&) = delete;
    MasteringProcessor& operator= (const MasteringProcessor&) = delete;

    /** Prepares every stage for the rate and block size and resets; the next
        setParameters installs everything without fades or ramps. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears every stage's signal memory; the loudness-match gain keeps its value. */
    void reset();

    /** Copies the settings and pushes them to the stages. */
    void setParameters (const ParameterState& state);

    /** Runs the chain in place. position is the song index of the block's first
        frame, totalLength the song length in frames; only the fades use them.
        The same as processBeforeGain followed by processFromGain. */
    void process (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength);

    /** The stages before the loudness-match gain: DC removal and fades through
        tape hiss. Their output depends on neither the loudness-match gain, the
        final character, the drive, the ceiling nor the true-peak switch (only
        on whether the settings process the song), so an offline render may
        keep it and feed it to processFromGain of another processor. */
    void processBeforeGain (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength);

    /** The loudness-match gain, the final character stage, the limiter and the
        output peak meters. */
    void processFromGain (juce::AudioBuffer<float>& buffer);

    /** The chain as a list of steps, one stage each (an exciter band one step
        per channel), in order: steps 0 .. kStepsBeforeGain - 1 make
        processBeforeGain, the rest processFromGain; the first
        kStepsThroughMultiband run the DC removal and the fades through the
        multiband. No step shares state with another but the limiter's two
        halves, which hand each block's peaks on in their own ring, so
        consecutive steps may run on different threads as long as each step
        sees the blocks in order. */
    static constexpr int kStepsThroughMultiband = 9;
    static constexpr int kStepsBeforeGain = 16;
    static constexpr int kStepCount = kStepsBeforeGain + 5;
    /** The true-peak limiter's limiting step (after its detection, the gain
        and the final character): the block's reductions are known after it. */
    static constexpr int kLimiterStep = kStepsBeforeGain + 3;
    void processStep (int step, juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength);

    /** For offline renders whose settings never change after the first
        setParameters: lets the final character stage run only the curve path
        its weights rest on, and the saturators and exciters skip their work
        while their amounts rest at 0 (setSkipResting); same output. */
    void setFixedSettings (bool fixed) noexcept;

    /** True when two settings give the same processBeforeGain output. */
    static bool sameBeforeGain (const ParameterState& a, const ParameterState& b);

    /** The linear fade-in and fade-out of the current settings, on every channel. */
    void applyFades (juce::AudioBuffer<float>& buffer, int64_t position, int64_t totalLength);

    /** The tone bank stage, in place. */
    void applyTone (juce::AudioBuffer<float>& buffer) { toneBank.process (buffer); }

    /** Installs or fades to the tone controls of the current settings. */
    void updateToneCoeffs()
    {
        toneBank.updateToneCoeffs (
            {currentSettings.bass, currentSettings.mid, currentSettings.treble, currentSettings.mud});
    }

    /** 0.8 punch + 0.2 mud + 0.12 deEsser, each step a fused multiply-add, clamped to 0..1. */
    static float multibandAmountFor (const ParameterState& state) noexcept;

    /** The loudness-match gain the settings ask for (linear). */
    static float normalizeGainFor (const ParameterState& state) noexcept;

    /** True when the settings change the song: a stage or the drive away from
        neutral, a fade, or a loudness-match gain applied. The ceiling, the
        true-peak switch and the settings the chain does not read do not count. */
    static bool processesSong (const ParameterState& state) noexcept;

    /** The chain's last stage: owners read its look-ahead (latency) and its
        largest gain reduction. */
    const TruePeakLimiter& getTruePeakLimiter() const noexcept { return truePeakLimiter; }
    const PhaseCoherentMultiband& getMultiband() const noexcept { return multiband; }
    /** Decaying peak of the last blocks' output, linear, channel 0 or 1. */
    float getOutputPeak (int channel) const noexcept { return outputPeaks[static_cast<size_t> (channel & 1)]; }
    const LinearRamp& getNormalizeGain() const noexcept { return normalizeGain; }

private:
    void applyNormalizeGain (juce::AudioBuffer<float>& buffer);
    void updateOutputPeaks (const juce::AudioBuffer<float>& buffer);

    ParameterState currentSettings;
    double sampleRate = 44100.0;

    DcOffsetFilter dcOffsetFilter;
    EqProcessor equaliser;
    StereoTools stereoTools;
    TransientShaper transientShaper;
    PhaseCoherentMultiband multiband;
    DeChirp deChirp;
    DeEsser deEsser;
    WarmthSaturator warmth;
    AnalogLifeSaturator analogLife;
    // One exciter per channel and band, each its own step: the air band's
    // curves are the chain's costliest stage at high sample rates, too large
    // a step for the block pipeline to balance between its two threads whole.
    std::array<Exciter, 2> warmExciters;
    std::array<Exciter, 2> airExciters;
    TapeHiss tapeHiss;
    FinalClipper finalCharacter;
    TruePeakLimiter truePeakLimiter;

    ToneBank toneBank;

    std::array<float, 2> outputPeaks{0.0f, 0.0f};
    LinearRamp normalizeGain;
};
} // namespace lathewise
