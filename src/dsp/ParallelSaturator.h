#pragma once

#include "dsp/AntialiasedTanh.h"
#include "dsp/DcBlocker.h"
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
    maxMix x amount, with drive 1 + drivePerAmount x amount; the residue may be
    DC-blocked first (a biased curve adds DC). The owning stage says what the
    curve sees of each sample and its filtered value. */
class ParallelSaturator
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr double kAmountRampSec = 0.04;
    static constexpr int kFilterBlockSize = 512;

    /** Designs the filters, clears the filter, curve and DC-blocker histories
        and starts the amount ramp at the current amount with no glide. With
        blockResidueDc the residue passes a first-order DC blocker (pole
        0.995) before it is mixed. */
    void prepare (double sampleRate, juce::dsp::StateVariableTPTFilterType filterType, double cutoffHz,
                  bool blockResidueDc);

    /** Clears filters, curve and DC-blocker histories; the amount ramp is left as it is. */
    void reset();

    /** Clamped to 0 .. 1; glides there over 40 ms. */
    void setAmount (float newAmount) noexcept;

    float getAmount() const noexcept { return amount; }

    /** For an owner whose amount never changes after the first process call
        (an offline render with fixed settings): while the amount rests at 0,
        process returns at once, since the output would equal the input. Off by
        default: a stage that may fade in needs current histories. */
    void setSkipResting (bool shouldSkip) noexcept { skipResting = shouldSkip; }

    /** In place on channels 0 and 1; further channels pass untouched, and a
        buffer without channels only advances the amount ramp. For every sample
        x of a processed channel, curveInput (x, filtered) gives what the curve
        hears from x and its channel's filter output; the curve's deviation
        from a straight line (its output less its input delayed by the curve's
        half sample), DC-blocked if so prepared, is added to x at the current
        mix. Runs a chunk at a time, both channels side by side in the
        recursive parts so that their dependency chains overlap, and the curve
        takes a steady chunk's logarithms together; the arithmetic per sample
        is the same either way. */
    template <typename CurveInput>
    void process (juce::AudioBuffer<float>& buffer, float drivePerAmount, float maxMix, float bias,
                  CurveInput&& curveInput)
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
        float* left = buffer.getWritePointer (0);
        float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
        // Named copies of the recursions' memory, so that it stays in
        // registers; the two channels' chains run side by side.
        auto leftFilter = filters[0], rightFilter = filters[1];
        auto leftBlocker = residueBlockers[0], rightBlocker = residueBlockers[1];
        std::array<float, kChunk> drives, mixes;
        std::array<std::array<float, kChunk>, kMaxChannels> inputs, residues;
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

            float* l = left + start;
            float* r = right != nullptr ? right + start : nullptr;
            if (r != nullptr)
                for (int i = 0; i < count; ++i)
                {
                    inputs[0][(size_t)i] = curveInput (l[i], leftFilter.processSample (l[i]));
                    inputs[1][(size_t)i] = curveInput (r[i], rightFilter.processSample (r[i]));
                }
            else
                for (int i = 0; i < count; ++i)
                    inputs[0][(size_t)i] = curveInput (l[i], leftFilter.processSample (l[i]));

            for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
                curveResidues (ch, inputs[ch].data(), residues[ch].data(), count, drives.data(), bias, steady);

            if (blockResidueDc)
                for (int i = 0; i < count; ++i)
                {
                    residues[0][(size_t)i] = leftBlocker.process (residues[0][(size_t)i]);
                    if (r != nullptr)
                        residues[1][(size_t)i] = rightBlocker.process (residues[1][(size_t)i]);
                }
            for (int i = 0; i < count; ++i)
                l[i] = l[i] + residues[0][(size_t)i] * mixes[(size_t)i];
            if (r != nullptr)
                for (int i = 0; i < count; ++i)
                    r[i] = r[i] + residues[1][(size_t)i] * mixes[(size_t)i];
        }
        filters = {leftFilter, rightFilter};
        residueBlockers = {leftBlocker, rightBlocker};
    }

private:
    /** Frames per chunk (stack scratch, no allocation). */
    static constexpr int kChunk = 256;

    /** The residues of n curve inputs of channel ch, each at its own drive;
        with steady (all drives equal) the curve takes the chunk as a block. */
    void curveResidues (size_t ch, const float* inputs, float* residues, int n, const float* drives, float bias,
                        bool steady) noexcept;

    bool skipResting = false;
    bool blockResidueDc = false;
    float amount = 0.0f;
    LinearRamp amountRamp;
    std::array<StateVariableFilter, kMaxChannels> filters;
    std::array<AntialiasedTanh, kMaxChannels> curves{};
    std::array<DcBlocker, kMaxChannels> residueBlockers{};
};
} // namespace lathewise
