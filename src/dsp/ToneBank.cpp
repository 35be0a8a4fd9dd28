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
enum class ToneShape
{
    LowShelf,
    Bell,
    HighShelf
};

struct ToneBandDesign
{
    ToneShape shape;
    double frequencyHz;
    float q;
};

// Processing order: bass, mud, mid, treble.
constexpr std::array<ToneBandDesign, ToneBank::kNumBands> kToneBands{{
    {ToneShape::LowShelf, 100.0, 0.7f},
    {ToneShape::Bell, 220.0, 1.0f},
    {ToneShape::Bell, 1200.0, 0.8f},
    {ToneShape::HighShelf, 6000.0, 0.7f},
}};

constexpr float kMudCutDb = -6.0f;
constexpr float kSilenceDb = -100.0f;

// Gains of the four bands in processing order, from settings (bass, mid, treble, mud).
std::array<float, ToneBank::kNumBands> bandGainsDb (const ToneBank::Settings& s)
{
    return {toneShelfDb (s[0]), kMudCutDb * s[3], toneShelfDb (s[1]), toneShelfDb (s[2])};
}
} // namespace

ToneBank::ToneBank()
{
    // Second-order coefficient objects from the start, so that neither an
    // install nor the first processed sample allocates.
    for (auto& bank : filters)
        for (auto& band : bank)
            for (auto& filter : band)
            {
                filter.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
                filter.reset();
            }
}

void ToneBank::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    clearFilterState();
    crossfadeLength = std::max (1, static_cast<int> (std::lround (kCrossfadeSec * sampleRate)));
    installed = false;
    lastSettings = {-1.0f, -1.0f, -1.0f, -1.0f};
    pending = false;
}

void ToneBank::reset()
{
    if (crossfadeRemaining > 0)
    {
        activeBank = 1 - activeBank;
        crossfadeRemaining = 0;
    }

    if (pending)
    {
        pending = false;
        if (installed)
            installToneBank (activeBank, pendingSettings);
    }

    clearFilterState();
}

void ToneBank::clearFilterState()
{
    for (auto& bank : filters)
        for (auto& band : bank)
            for (auto& filter : band)
                filter.reset();
}

void ToneBank::installToneBank (int bank, const Settings& settings)
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto gainsDb = bandGainsDb (settings);

    for (size_t band = 0; band < kNumBands; ++band)
    {
        const auto& design = kToneBands[band];
        const auto gainFactor = gainsDb[band] <= kSilenceDb ? 0.0f : Decibels::toGain (gainsDb[band]);
        // The 6 kHz shelf lies above half of a 12 kHz or lower rate.
        const auto f = static_cast<float> (limitDesignFrequency (design.frequencyHz, sampleRate));

        std::array<float, 6> coefficients{};
        switch (design.shape)
        {
        case ToneShape::LowShelf:
            coefficients = Maker::makeLowShelf (sampleRate, f, design.q, gainFactor);
            break;
        case ToneShape::Bell:
            coefficients = Maker::makePeakFilter (sampleRate, f, design.q, gainFactor);
            break;
        case ToneShape::HighShelf:
            coefficients = Maker::makeHighShelf (sampleRate, f, design.q, gainFactor);
            break;
        }

        for (auto& filter : filters[(size_t)bank][band])
        {
            *filter.coefficients = coefficients;
            filter.reset();
        }
    }

    bankFlat[(size_t)bank] = std::abs (settings[0] - 0.5f) <= kNeutralTolerance
                             && std::abs (settings[1] - 0.5f) <= kNeutralTolerance
                             && std::abs (settings[2] - 0.5f) <= kNeutralTolerance && settings[3] <= kNeutralTolerance;
}

void ToneBank::beginToneTransition (const Settings& settings)
{
    installToneBank (1 - activeBank, settings);
    crossfadeRemaining = crossfadeLength;
}

void ToneBank::updateToneCoeffs (const Settings& settings)
{
    if (! installed)
    {
        lastSettings = settings;
        installToneBank (0, settings);
        installToneBank (1, settings);
        activeBank = 0;
        crossfadeRemaining = 0;
        pending = false;
        installed = true;
        return;
    }

    if (settings == lastSettings)
        return;

    lastSettings = settings;
    if (crossfadeRemaining <= 0)
        beginToneTransition (settings);
    else
    {
        // A fade is running: the newest change waits for it, replacing any
        // change queued before.
        pendingSettings = settings;
        pending = true;
    }
}

float ToneBank::processToneBankSample (int bank, int channel, float x) noexcept
{
    for (auto& band : filters[(size_t)bank])
        x = band[(size_t)channel].processSample (x);
    return x;
}

void ToneBank::process (juce::AudioBuffer<float>& buffer)
{
    if (bankFlat[(size_t)activeBank] && crossfadeRemaining == 0)
        return;
    if (buffer.getNumChannels() == 0)
        return;

    const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
    const int numSamples = buffer.getNumSamples();
    const int remaining = crossfadeRemaining;
    const int length = crossfadeLength;
    const int idleBank = 1 - activeBank;
    const bool activeFlat = bankFlat[(size_t)activeBank];
    const bool idleFlat = bankFlat[(size_t)idleBank];

    if (remaining <= 0)
    {
        // Band by band over the block gives the same result as the
        // sample-by-sample cascade; both channels run in one loop, as two
        // independent chains.
        for (auto& band : filters[(size_t)activeBank])
        {
            if (numChannels == 2)
            {
                auto* left = buffer.getWritePointer (0);
                auto* right = buffer.getWritePointer (1);
                for (int i = 0; i < numSamples; ++i)
                {
                    left[i] = band[0].processSample (left[i]);
                    right[i] = band[1].processSample (right[i]);
                }
            }
            else
            {
                auto* samples = buffer.getWritePointer (0);
                for (int i = 0; i < numSamples; ++i)
                    samples[i] = band[0].processSample (samples[i]);
            }
        }
        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = samples[i];
            const auto yOld = activeFlat ? x : processToneBankSample (activeBank, channel, x);
            const auto yNew = idleFlat ? x : processToneBankSample (idleBank, channel, x);
            const auto t = std::clamp (
                1.0f - static_cast<float> (std::max (0, remaining - i)) / static_cast<float> (length), 0.0f, 1.0f);
            samples[i] = yOld + (yNew - yOld) * t;
        }
    }

    if (remaining > 0)
    {
        crossfadeRemaining = std::max (0, remaining - numSamples);
        if (crossfadeRemaining == 0)
        {
            activeBank = idleBank;
            if (pending)
            {
                pending = false;
                installToneBank (1 - activeBank, pendingSettings);
                crossfadeRemaining = length;
            }
        }
    }
}
} // namespace lathewise
