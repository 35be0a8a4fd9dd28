#pragma once

#include "CrossfadedBiquadBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace lathewise
{
/** The broad tone controls of the mastering chain: a 100 Hz low shelf (bass), a
    220 Hz cut (mud), a 1200 Hz bell (mid) and a 6 kHz high shelf (treble), on up
    to two channels. Like the equaliser it keeps two banks and fades linearly
    from the old to the new one over 15 ms when the controls change; a change
    that arrives during a fade waits for it to finish. A bank at neutral
    controls is flat and never runs, so neutral settings leave the audio
    untouched at no cost. Owned and driven by the mastering processor. */
class ToneBank
{
public:
    /** Tone controls in the order bass, mid, treble, mud. */
    using Settings = std::array<float, 4>;

    static constexpr int kNumBands = 4;
    using Bank = CrossfadedBiquadBank<kNumBands>;
    static constexpr int kNumBanks = Bank::kNumBanks;
    static constexpr int kMaxChannels = Bank::kMaxChannels;
    static constexpr double kCrossfadeSec = Bank::kCrossfadeSec;
    static constexpr int kInitialCrossfadeLength = 662;
    static constexpr float kNeutralTolerance = 1.0e-6f;

    /** Clears the filter state and forgets the installed design, so the next
        updateToneCoeffs() installs without a fade. */
    void prepare (double sampleRate);

    /** Completes a running fade at once, installs a queued change straight into
        the audible bank, and clears all filter state. */
    void reset();

    /** Installs (first call after prepare), fades to, or queues the tone
        controls; identical controls do nothing. */
    void updateToneCoeffs (const Settings& settings);

    /** The stage itself, in place; channels beyond the second pass untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Designs the four filters from settings into one bank and clears its state. */
    void installToneBank (int bank, const Settings& settings);

    /** Installs settings into the idle bank and starts a fade towards it. */
    void beginToneTransition (const Settings& settings);

    /** One sample through the four filters of one bank, band 0 first. */
    float processToneBankSample (int bank, int channel, float x) noexcept
    {
        return banks.processSample (bank, channel, x);
    }

    int getActiveBank() const noexcept { return banks.getActiveBank(); }
    int getCrossfadeRemaining() const noexcept { return banks.getCrossfadeRemaining(); }
    int getCrossfadeLength() const noexcept { return banks.getCrossfadeLength(); }
    /** A bank at neutral controls has no active filter and passes the audio bit for bit. */
    bool isBankFlat (int bank) const noexcept { return ! banks.isSlotActive (bank, 0); }
    bool hasPendingChange() const noexcept { return pending; }

private:
    double sampleRate = 44100.0;
    Bank banks{kInitialCrossfadeLength};
    bool installed = false;
    Settings lastSettings{-1.0f, -1.0f, -1.0f, -1.0f};
    bool pending = false;
    Settings pendingSettings{};
};
} // namespace lathewise
