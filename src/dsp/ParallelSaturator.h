#pragma once

#include "dsp/AntialiasedTanh.h"
#include "core/LinearRamp.h"
#include "dsp/StateVariableFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

namespace lathewise
{
/** What the warmth and analog-life saturators have in common: an amount that
    glides over 40 ms, one state-variable filter per channel that picks what the
    curve hears, and one anti-aliased tanh per channel whose deviation from a
    straight line (the residue) is mixed back on top of the untouched input at
    maxMix x amount, with drive 1 + drivePerAmount x amount. The owning stage
    says, per sample and channel, what the curve sees and what becomes of its
    residue. */
class ParallelSaturator
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr double kAmountRampSec = 0.04;
    static constexpr int kFilterBlockSize = 512;

    /** Designs the filters, clears the filter and curve histories and starts the
        amount ramp at the current amount with no glide. */
    void prepare (double sampleRate, juce::dsp::StateVariableTPTFilterType filterType, double cutoffHz);

    /** Clears filters and curve histories; the amount ramp is left as it is. */
    void reset();

    /** Clamped to 0 .. 1; glides there over 40 ms. */
    void setAmount (float newAmount) noexcept;

    float getAmount() const noexcept { return amount; }

    /** For an owner whose amount never changes after the first process call
        (an offline render with fixed settings): while the amount rests at 0,
        process returns at once, since the output would equal the input. Off by
        default: a stage that may fade in needs current histories. */
    void setSkipResting (bool shouldSkip) noexcept { skipResting = shouldSkip; }

    /** One sample of channel ch through its filter. */
    float filter (size_t ch, float x) noexcept { return filters[ch].processSample (x); }

    /** In place on channels 0 and 1; further channels pass untouched, and a
        buffer without channels only advances the amount ramp. For every sample
        x of a processed channel, curveInput (ch, x) gives what the curve hears
        (it may call filter for ch, once per sample); the curve's deviation from
        a straight line (its output less its input delayed by the curve's half
        sample) goes through afterResidue (ch, residue), and that is added to x
        at the current mix. Runs a chunk at a time per channel so the curve can
        take a steady chunk's logarithms together; the arithmetic per sample is
        the same either way. */
    template <typename CurveInput, typename AfterResidue>
    void process (juce::AudioBuffer<float>& buffer, float drivePerAmount, float maxMix, float bias,
                  CurveInput&& curveInput, AfterResidue&& afterResidue)
    {
        const int numSamples = buffer.getNumSamples();
        if (numSamples < 1)
            return;
        if (buffer.getNumChannels() == 0)
        {
            amountRamp.skip (numSamples);
            return;
        }
        if (skipResting && ! amountRamp.isSmoothing() && amountRamp.getCurrentValue() == 0.0f)
            return;

        const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
        std::array<float, kChunk> drives, mixes, inputs, residues;
        for (int start = 0; start < numSamples; start += kChunk)
        {
            const int count = std::min (kChunk, numSamples - start);
            bool steady = true;
            for (int i = 0; i < count; ++i)
            {
                const auto a = amountRamp.getNextValue();
                drives[(size_t)i] =
                    std::max (1.0f + drivePerAmount * a, static_cast<float> (AntialiasedTanh::kMinDrive));
                mixes[(size_t)i] = maxMix * a;
                steady = steady && drives[(size_t)i] == drives[0];
            }

            for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
            {
                float* samples = buffer.getWritePointer ((int)ch, start);
                for (int i = 0; i < count; ++i)
                    inputs[(size_t)i] = curveInput (ch, samples[i]);
                curveResidues (ch, inputs.data(), residues.data(), count, drives.data(), bias, steady);
                for (int i = 0; i < count; ++i)
                    samples[i] = samples[i] + afterResidue (ch, residues[(size_t)i]) * mixes[(size_t)i];
            }
        }
    }

private:
    /** Frames per chunk (stack scratch, no allocation). */
    static constexpr int kChunk = 256;

    /** The residues of n curve inputs of channel ch, each at its own drive;
        with steady (all drives equal) the curve takes the chunk as a block. */
    void curveResidues (size_t ch, const float* inputs, float* residues, int n, const float* drives, float bias,
                        bool steady) noexcept;

    bool skipResting = false;
    float amount = 0.0f;
    LinearRamp amountRamp;
    std::array<StateVariableFilter, kMaxChannels> filters;
    std::array<AntialiasedTanh, kMaxChannels> curves{};
};
} // namespace lathewise
