#include "ToneBank.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"
#include "core/ToneControl.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
struct ToneBandDesign
{
    EqFilterType type;
    double frequencyHz;
    float q;
};

// Processing order: bass, mud, mid, treble.
constexpr std::array<ToneBandDesign, ToneBank::kNumBands> kToneBands{{
    {EqFilterType::LowShelf, 100.0, 0.7f},
    {EqFilterType::Peak, 220.0, 1.0f},
    {EqFilterType::Peak, 1200.0, 0.8f},
    {EqFilterType::HighShelf, 6000.0, 0.7f},
}};

constexpr float kMudCutDb = -6.0f;
constexpr float kSilenceDb = -100.0f;

// Gains of the four bands in processing order, from settings (bass, mid, treble, mud).
std::array<float, ToneBank::kNumBands> bandGainsDb (const ToneBank::Settings& s)
{
    return {toneShelfDb (s[0]), kMudCutDb * s[3], toneShelfDb (s[1]), toneShelfDb (s[2])};
}
} // namespace

void ToneBank::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    banks.prepare (sampleRate);
    installed = false;
    lastSettings = {-1.0f, -1.0f, -1.0f, -1.0f};
    pending = false;
}

void ToneBank::reset()
{
    banks.completeCrossfade();

    if (pending)
    {
        pending = false;
        if (installed)
            installToneBank (banks.getActiveBank(), pendingSettings);
    }

    banks.clearState();
}

void ToneBank::installToneBank (int bank, const Settings& settings)
{
    const auto gainsDb = bandGainsDb (settings);
    // Neutral controls leave the bank without an active filter, so it passes
    // the audio untouched at no cost.
    const bool flat = std::abs (settings[0] - 0.5f) <= kNeutralTolerance
                      && std::abs (settings[1] - 0.5f) <= kNeutralTolerance
                      && std::abs (settings[2] - 0.5f) <= kNeutralTolerance && settings[3] <= kNeutralTolerance;

    for (size_t band = 0; band < kNumBands; ++band)
    {
        const auto& design = kToneBands[band];
        const auto gainFactor = gainsDb[band] <= kSilenceDb ? 0.0f : Decibels::toGain (gainsDb[band]);
        // The 6 kHz shelf lies above half of a 12 kHz or lower rate.
        const auto f = static_cast<float> (limitDesignFrequency (design.frequencyHz, sampleRate));
        banks.install (bank, static_cast<int> (band),
                       BiquadDesigner::design (design.type, sampleRate, f, design.q, gainFactor), ! flat, true);
    }
}

void ToneBank::beginToneTransition (const Settings& settings)
{
    installToneBank (1 - banks.getActiveBank(), settings);
    banks.startCrossfade();
}

void ToneBank::updateToneCoeffs (const Settings& settings)
{
    if (! installed)
    {
        lastSettings = settings;
        installToneBank (0, settings);
        installToneBank (1, settings);
        banks.restart();
        pending = false;
        installed = true;
        return;
    }

    if (settings == lastSettings)
        return;

    lastSettings = settings;
    if (banks.getCrossfadeRemaining() <= 0)
        beginToneTransition (settings);
    else
    {
        // A fade is running: the newest change waits for it, replacing any
        // change queued before.
        pendingSettings = settings;
        pending = true;
    }
}

void ToneBank::process (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() == 0)
        return;
    if (banks.process (buffer) && pending)
    {
        // The fade just ended: the queued change starts its own from the next block.
        pending = false;
        installToneBank (1 - banks.getActiveBank(), pendingSettings);
        banks.startCrossfade();
    }
}
} // namespace lathewise
