#pragma once

#include "Biquad.h"
#include "BiquadDesigner.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace lathewise
{
/** A cascade of Slots second-order sections on up to two channels, kept twice:
    a change of design goes into the idle bank and the output fades linearly
    from the audible bank to it over 15 ms instead of clicking. Inactive slots
    are skipped (a bank with none passes the audio bit for bit) and cost
    nothing. The equaliser and the tone controls are built on it; each decides
    when to install and when to fade. */
template <int Slots> class CrossfadedBiquadBank
{
public:
    static constexpr int kNumBanks = 2;
    static constexpr int kMaxChannels = 2;
    static constexpr double kCrossfadeSec = 0.015;

    /** The fade length until prepare sets it from the rate, in samples. */
    explicit CrossfadedBiquadBank (int initialCrossfadeLength = 1) : crossfadeLength (initialCrossfadeLength) {}

    // The coefficient object is reference-counted; a copy would share it.
    CrossfadedBiquadBank (const CrossfadedBiquadBank&) = delete;
    CrossfadedBiquadBank& operator= (const CrossfadedBiquadBank&) = delete;

    /** Sets the fade length for the rate and clears every filter's memory;
        designs, the audible bank and a running fade stay. */
    void prepare (double sampleRate)
    {
        crossfadeLength = std::max (1, static_cast<int> (std::lround (kCrossfadeSec * sampleRate)));
        clearState();
    }

    /** Clears every filter's memory. */
    void clearState() noexcept
    {
        for (auto& bank : filters)
            for (auto& slot : bank)
                for (auto& filter : slot)
                    filter.reset();
    }

    /** Bank 0 audible, no fade. */
    void restart() noexcept
    {
        activeBank = 0;
        crossfadeRemaining = 0;
    }

    /** Installs one slot of one bank into both channel filters, divided by
        a0 as the library's coefficient object divides; resetState clears the
        two filters' memory. */
    void install (int bank, int slot, const BiquadDesign& coefficients, bool active, bool resetState)
    {
        slotActive[(size_t)bank][(size_t)slot] = active;
        *normalised = coefficients;
        for (auto& filter : filters[(size_t)bank][(size_t)slot])
        {
            filter.setCoefficients (normalised->getRawCoefficients());
            if (resetState)
                filter.reset();
        }
        int count = 0;
        for (int s = 0; s < Slots; ++s)
            if (slotActive[(size_t)bank][(size_t)s])
                activeSlotList[(size_t)bank][(size_t)count++] = s;
        numActiveSlots[(size_t)bank] = count;
    }

    /** Starts a fade from the audible bank to the idle one (restarting a running one). */
    void startCrossfade() noexcept { crossfadeRemaining = crossfadeLength; }

    /** Ends a running fade at once, on the bank it was fading to. */
    void completeCrossfade() noexcept
    {
        if (crossfadeRemaining > 0)
        {
            activeBank = 1 - activeBank;
            crossfadeRemaining = 0;
        }
    }

    /** One sample through the active slots of a bank, slot 0 first. */
    float processSample (int bank, int channel, float x) noexcept
    {
        const auto b = (size_t)bank;
        for (int n = 0; n < numActiveSlots[b]; ++n)
            x = filters[b][(size_t)activeSlotList[b][(size_t)n]][(size_t)channel].processSample (x);
        return x;
    }

    /** Filters channels 0 and 1 in place (further channels pass untouched).
        Returns true when a fade finished in this call, the faded-to bank then
        being the audible one. */
    bool process (juce::AudioBuffer<float>& buffer) noexcept
    {
        const int numSamples = buffer.getNumSamples();
        const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
        const int remaining = crossfadeRemaining;
        const int length = crossfadeLength;
        const int idleBank = 1 - activeBank;

        if (remaining <= 0)
        {
            if (numChannels > 0)
                processActive (activeBank, buffer, numChannels);
            return false;
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = samples[i];
                const auto yOld = processSample (activeBank, channel, x);
                const auto yNew = processSample (idleBank, channel, x);
                // Linear in amplitude: 0 at the first faded sample, 1 from i = remaining on.
                const auto t = std::clamp (
                    1.0f - static_cast<float> (std::max (0, remaining - i)) / static_cast<float> (length), 0.0f, 1.0f);
                samples[i] = yOld + (yNew - yOld) * t;
            }
        }

        crossfadeRemaining = std::max (0, remaining - numSamples);
        if (crossfadeRemaining > 0)
            return false;
        activeBank = idleBank;
        return true;
    }

    int getActiveBank() const noexcept { return activeBank; }
    int getCrossfadeRemaining() const noexcept { return crossfadeRemaining; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    bool isSlotActive (int bank, int slot) const noexcept { return slotActive[(size_t)bank][(size_t)slot]; }

private:
    /** Channels 0 and 1 (when there are two) through the active slots of a
        bank. The slots' filters are copied out for the block so that their
        memory stays in registers, and every sample goes through the whole
        cascade, both channels side by side, before the next: each filter
        sees the same input sequence as slot by slot over the block, so the
        samples are the same, but the sections' recurrences overlap. */
    void processActive (int bank, juce::AudioBuffer<float>& buffer, int numChannels) noexcept
    {
        const auto b = (size_t)bank;
        const int count = numActiveSlots[b];
        std::array<std::array<Biquad, Slots>, kMaxChannels> cascade;
        for (int n = 0; n < count; ++n)
            for (size_t c = 0; c < kMaxChannels; ++c)
                cascade[c][(size_t)n] = filters[b][(size_t)activeSlotList[b][(size_t)n]][c];

        const int numSamples = buffer.getNumSamples();
        auto* left = buffer.getWritePointer (0);
        if (numChannels == 2)
        {
            auto* right = buffer.getWritePointer (1);
            for (int i = 0; i < numSamples; ++i)
            {
                float l = left[i];
                float r = right[i];
                for (int n = 0; n < count; ++n)
                {
                    l = cascade[0][(size_t)n].processSample (l);
                    r = cascade[1][(size_t)n].processSample (r);
                }
                left[i] = l;
                right[i] = r;
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                float x = left[i];
                for (int n = 0; n < count; ++n)
                    x = cascade[0][(size_t)n].processSample (x);
                left[i] = x;
            }
        }

        for (int n = 0; n < count; ++n)
            for (size_t c = 0; c < kMaxChannels; ++c)
                filters[b][(size_t)activeSlotList[b][(size_t)n]][c] = cascade[c][(size_t)n];
    }

    // [bank][slot][channel]
    std::array<std::array<std::array<Biquad, kMaxChannels>, Slots>, kNumBanks> filters;
    // Divides a design by its a0 exactly as the library's filter did; made
    // once, so that an install does not allocate.
    juce::dsp::IIR::Coefficients<float>::Ptr normalised =
        new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    std::array<std::array<bool, Slots>, kNumBanks> slotActive{};

    // The active slots of each bank in processing order, so process() never
    // looks at an inactive slot.
    std::array<std::array<int, Slots>, kNumBanks> activeSlotList{};
    std::array<int, kNumBanks> numActiveSlots{};

    int activeBank = 0;
    int crossfadeRemaining = 0;
    int crossfadeLength = 1;
};
} // namespace lathewise
