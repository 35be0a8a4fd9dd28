#pragma once

#include "dsp/AntialiasedTanh.h"
#include "dsp/LinearRamp.h"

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

    /** One sample of channel ch through its filter. */
    float filter (size_t ch, float x) noexcept { return filters[ch].processSample (0, x); }

    /** The curve's output for u, less u delayed by the curve's half sample, so
        only the harmonics the curve adds remain. */
    float residue (size_t ch, float u, float drive, float bias) noexcept
    {
        auto& curve = curves[ch];
        const auto dry = curve.hasPreviousInput() ? (u + curve.getPreviousInput()) / 2.0f : u;
        const auto y = curve.process (u, drive, bias);
        return y - dry;
    }

    /** In place on channels 0 and 1; further channels pass untouched, and a
        buffer without channels only advances the amount ramp. For every sample
        x of a processed channel, wet (ch, x, drive) returns the signal that is
        added to x at the current mix; it calls filter and residue for ch
        exactly once per sample to keep their histories in step. */
    template <typename Wet>
    void process (juce::AudioBuffer<float>& buffer, float drivePerAmount, float maxMix, Wet&& wet)
    {
        const int numSamples = buffer.getNumSamples();
        if (numSamples < 1)
            return;
        if (buffer.getNumChannels() == 0)
        {
            amountRamp.skip (numSamples);
            return;
        }

        const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
        std::array<float*, kMaxChannels> channels{};
        for (int c = 0; c < numChannels; ++c)
            channels[(size_t)c] = buffer.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto a = amountRamp.getNextValue();
            const auto drive = std::max (1.0f + drivePerAmount * a, static_cast<float> (AntialiasedTanh::kMinDrive));
            const auto mix = maxMix * a;

            for (size_t ch = 0; ch < (size_t)numChannels; ++ch)
            {
                auto& sample = channels[ch][i];
                const auto x = sample;
                sample = x + wet (ch, x, drive) * mix;
            }
        }
    }

private:
    float amount = 0.0f;
    LinearRamp amountRamp;
    std::array<juce::dsp::StateVariableTPTFilter<float>, kMaxChannels> filters;
    std::array<AntialiasedTanh, kMaxChannels> curves{};
};
} // namespace lathewise
