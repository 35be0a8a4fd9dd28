#pragma once

#include "CrossfadedBiquadBank.h"

#include "core/EqBand.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace lathewise
{
/** The design of one equaliser band at a sample rate. A disabled band, or a bell
    or shelf with less than 0.01 dB of gain, is inactive (active = false) and
    gets the identity section. The frequency is clamped to 20 .. 20000 Hz and
    then kept below half the sample rate; Q is clamped to 0.1 .. 10; a type
    outside 1 .. 4 is designed as a bell. */
BiquadDesign coefficientsForBandAt (const EqBand& band, double sampleRate, bool& active);

/** The parametric equaliser: six bands, then a fixed 35 Hz low cut, then a fixed
    16 kHz high cut, on up to two channels. Two complete filter banks are kept
    so that a change of design fades linearly from the old bank to the new one
    over 15 ms instead of clicking. update() compares the new design with the
    installed one and leaves the filters untouched when nothing changed, and
    inactive slots cost nothing in process(). */
class EqProcessor
{
public:
    static constexpr int kNumSlots = kNumEqBands + 2;
    static constexpr int kLowCutSlot = kNumEqBands;
    static constexpr int kHighCutSlot = kNumEqBands + 1;
    using Bank = CrossfadedBiquadBank<kNumSlots>;
    static constexpr int kNumBanks = Bank::kNumBanks;
    static constexpr int kMaxChannels = Bank::kMaxChannels;
    static constexpr double kCrossfadeSec = Bank::kCrossfadeSec;
    static constexpr float kLowCutHz = 35.0f;
    static constexpr float kHighCutHz = 16000.0f;
    static constexpr float kCutQ = 0.707f;
    static constexpr float kMinActiveGainDb = 0.01f;

    /** Clears all filter state and the crossfade; the next update() installs its
        design at once. maximumBlockSize is not needed (the stage works in place). */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the filter memory of both banks; designs and crossfade stay. */
    void reset();

    using Bands = std::array<EqBand, kNumEqBands>;

    /** Designs the eight slots from the six bands and the two cut switches. The first
        call after prepare() installs them into the audible bank; later calls that
        change any coefficient install into the idle bank and start a crossfade
        (restarting it if one is running); unchanged designs do nothing. */
    void update (const Bands& bands, bool lowCut, bool hiCut);

    /** Filters channels 0 and 1 in place; further channels pass untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Installs one slot of one bank into both channel filters (the filter
        divides by a0); resetState clears the two filters' memory. */
    void installBand (int bank, int slot, const BiquadDesign& coefficients, bool active, bool resetState)
    {
        banks.install (bank, slot, coefficients, active, resetState);
    }

    /** One sample through the active slots of a bank, slot 0 first. */
    float processBankSample (int bank, int channel, float x) noexcept { return banks.processSample (bank, channel, x); }

    /** coefficientsForBandAt at this processor's sample rate. */
    BiquadDesign coefficientsForBand (const EqBand& band, bool& active) const;

    int getActiveBank() const noexcept { return banks.getActiveBank(); }
    int getCrossfadeRemaining() const noexcept { return banks.getCrossfadeRemaining(); }
    int getCrossfadeLength() const noexcept { return banks.getCrossfadeLength(); }
    bool isSlotActive (int bank, int slot) const noexcept { return banks.isSlotActive (bank, slot); }

private:
    struct Design
    {
        std::array<BiquadDesign, kNumSlots> coefficients{};
        std::array<bool, kNumSlots> active{};

        bool operator== (const Design&) const = default;
    };

    Design designFor (const Bands& bands, bool lowCut, bool hiCut) const;
    void installDesign (int bank, const Design& design);

    double sampleRate = 44100.0;
    Bank banks;
    Design currentDesign;
    bool installed = false;
};
} // namespace lathewise
