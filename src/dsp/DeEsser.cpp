/*
 * Turns down the upper band of the signal while sibilance is strong compared with the whole. For
 * each sample the rectified input and its band-passed copy, averaged over the channels, drive two
 * envelopes; every few samples targetGain compares them and sets the end of a short gain ramp.
 * That one gain scales the upper part of both channels, so the stereo balance holds. The detectors
 * read the input before the gain is applied to it.
 */
#include "DeEsser.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr float kFloorDb = -100.0f;
// Keeps the logarithm's argument above zero. On its own it is -140 dB, below the floor, so silence
// reads as -100 dB.
constexpr float kEnvelopeOffset = 1.0e-7f;

float levelDb (float envelope) noexcept
{
    const float value = envelope + kEnvelopeOffset;
    return Decibels::fromGainFloored (value, kFloorDb);
}
} // namespace

void DeEsser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // One channel per spec, because each input channel has a detector of its own.
    const juce::dsp::ProcessSpec processSpec{sampleRate, 512, 1};
    for (auto& detector : detectors)
    {
        detector.prepare (processSpec);
        detector.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        detector.setResonance (kDetectorResonance);
        // 7 kHz is past the designable range at 15.5 kHz sample rate and below.
        detector.setCutoffFrequency (static_cast<float> (limitDesignFrequency (kDetectorHz, sampleRate)));
    }

    sibilanceEnvelope.prepare (kAttackSec, kReleaseSec, sampleRate);
    broadbandEnvelope.prepare (kAttackSec, kReleaseSec, sampleRate);
    gain.setLengthSamples (kGainUpdateSamples);

    reset();
}

// Leaves the amount alone. The zero countdown makes the first sample processed compute a fresh
// target.
void DeEsser::reset()
{
    sibilanceEnvelope.reset();
    broadbandEnvelope.reset();
    gain.setCurrentAndTarget (1.0f);
    samplesToUpdate = 0;
    splitStates = {};
    for (auto& detector : detectors)
        detector.reset();
}

void DeEsser::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
}

float DeEsser::targetGain() const noexcept
{
    // Switched off while a reduction is still applied: release it over the
    // next 8 samples rather than stepping back to unity.
    if (amount < kAmountFloor)
        return 1.0f;

    const float thresholdDb =
        levelDb (broadbandEnvelope.envelope) - kThresholdBelowBroadbandDb - kAmountThresholdDb * amount;
    // Only the difference between the two levels counts, so above the floor a louder or softer
    // copy of the same sound gets the same cut. Being 3 dB over the threshold asks for 3 x kRatio
    // dB.
    const float overDb = (levelDb (sibilanceEnvelope.envelope) - thresholdDb) * kRatio;
    if (overDb < 0.0f)
        return 1.0f;

    // The amount therefore acts twice, on the threshold and on this cap. If 9 dB were asked for
    // under a cap of 6 dB, the gain would be about 0.5.
    const float limitDb = kMinReductionLimitDb + kAmountReductionLimitDb * amount;
    return juce::Decibels::decibelsToGain (-std::min (overDb, limitDb));
}

void DeEsser::process (juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels == 0)
        return;
    // All three conditions are needed: with the amount at zero but the ramp still away from unity,
    // processing must go on until the release ends.
    if (amount < kAmountFloor && ! gain.isSmoothing() && gain.getCurrentValue() == 1.0f)
        return;

    std::array<float*, 2> data{};
    for (int ch = 0; ch < channels; ++ch)
        data[static_cast<size_t> (ch)] = buffer.getWritePointer (ch);
    // Averages the channels, so a mono signal and the same signal on both channels read alike.
    const float channelScale = 1.0f / static_cast<float> (channels);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float broadband = 0.0f;
        float sibilance = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = data[static_cast<size_t> (ch)][i];
            broadband += std::abs (x);
            sibilance += std::abs (detectors[static_cast<size_t> (ch)].processSample (x));
        }
        sibilanceEnvelope.process (sibilance * channelScale);
        broadbandEnvelope.process (broadband * channelScale);

        // The countdown carries over between blocks, so block size does not shift the updates.
        // With a period of 8 they fall on samples 0, 8 and 16, each ramp ending as the next target
        // is set.
        if (samplesToUpdate < 1)
        {
            gain.setTarget (targetGain());
            samplesToUpdate = kGainUpdateSamples - 1;
        }
        else
        {
            --samplesToUpdate;
        }
        const float g = gain.getNextValue();

        // Split each channel at a one-pole low-pass; only the part above it is
        // scaled, so at unity gain the two parts add back to the input.
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& x = data[static_cast<size_t> (ch)][i];
            auto& split = splitStates[static_cast<size_t> (ch)];
            // Measured against the low-pass value before it moves, so x - upper below is that old
            // value. With split 0.2, x 0.5 and g 0.5, upper is 0.3 and the output 0.35.
            const float upper = x - split;
            split += kSplitCoefficient * upper;
            x = (x - upper) + g * upper;
        }
    }
}
} // namespace lathewise
