#pragma once

#include "dsp/AntialiasedTanh.h"
#include "dsp/DcBlocker.h"
#include "core/LinearRamp.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

namespace lathewise
{
/** Adds harmonics of one band of the signal: the band-passed input drives a
    symmetric and a slightly biased anti-aliased tanh, and only the curves'
    deviation from a straight line, DC-blocked, is mixed onto the untouched
    input. Band warm works at 3.5 kHz, band air at 11 kHz. With amount 0 the
    output is the input exactly. Works on channels 0 and 1, or on one of them
    (restrictToChannel). */
class Exciter
{
public:
    enum class Band : int
    {
        warm = 0,
        air = 1
    };

    static constexpr double kRampSec = 0.04;
    static constexpr float kWarmHz = 3500.0f;
    static constexpr float kAirHz = 11000.0f;
    static constexpr float kBandResonance = 0.4f;
    static constexpr float kWarmMix = 0.22f;
    static constexpr float kAirMix = 0.14f;
    static constexpr float kBaseDrive = 1.5f;
    static constexpr float kAmountDrive = 3.0f;
    static constexpr float kMinDrive = 0.05f;
    static constexpr float kAsymmetricBias = 0.2f;
    static constexpr float kEvenWeight = 0.15f;

    Exciter();

    /** Fixes the band; the amount ramp restarts at the stored amount. */
    void prepare (double sampleRate, Band band);

    /** Clears the filters, curve histories and DC blockers, not the ramp. */
    void reset();

    void setAmount (float amount); // clamps to 0..1; glides over 40 ms
    void process (juce::AudioBuffer<float>& buffer);

    /** For an owner whose amount never changes after the first process call
        (an offline render with fixed settings): while the amount rests at 0,
        process returns at once, since the output would equal the input. */
    void setSkipResting (bool shouldSkip) noexcept { skipResting = shouldSkip; }

    /** Makes process touch only the given channel (0 or 1) of its buffers, so
        that an owner can run the two channels as separate steps, on different
        threads, with one exciter each. A channel's samples come out exactly as
        when both channels run through one exciter. */
    void restrictToChannel (int channel) noexcept { onlyChannel = channel; }

private:
    struct ChannelState
    {
        StateVariableFilter bandPass;
        AntialiasedTanh symmetric;
        AntialiasedTanh asymmetric;
        DcBlocker dcBlocker;
    };

    /** Frames per chunk (stack scratch, no allocation). */
    static constexpr int kChunk = 256;

    /** The channels' chunks of n samples in place; with steady (one drive for
        the chunk) the shapers take the chunk as a block. */
    void processChannels (std::array<float*, 2>& samples, int channels, int n, const float* drives, const float* mixes,
                          bool steady) noexcept;

    bool skipResting = false;
    int onlyChannel = -1; // both
    double sampleRate = 44100.0;
    Band band = Band::warm;
    float amount = 0.0f;
    LinearRamp amountRamp;
    std::array<ChannelState, 2> channelStates;
};
} // namespace lathewise
