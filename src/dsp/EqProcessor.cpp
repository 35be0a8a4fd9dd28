#include "EqProcessor.h"

#include "core/Decibels.h"
#include "core/FrequencyLimit.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr float kMinBandHz = 20.0f;
constexpr float kMaxBandHz = 20000.0f;
constexpr float kMinQ = 0.1f;
constexpr float kMaxQ = 10.0f;

constexpr BiquadDesign kIdentity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

EqBand cutBand (bool enabled, EqFilterType type, float frequencyHz)
{
    return {enabled, frequencyHz, 0.0f, EqProcessor::kCutQ, static_cast<int> (type)};
}
} // namespace

BiquadDesign coefficientsForBandAt (const EqBand& band, double sampleRate, bool& active)
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<float>;
    const auto type = band.type;
    const bool isPass =
        type == static_cast<int> (EqFilterType::HighPass) || type == static_cast<int> (EqFilterType::LowPass);

    active = false;
    if (! band.enabled)
        return kIdentity;
    if (! isPass && std::abs (band.gainDb) < EqProcessor::kMinActiveGainDb)
        return kIdentity;

    active = true;

    // Bands may sit above half of a low sample rate (a 16 kHz cut at 22.05 kHz);
    // the filter makers are only defined below it.
    const auto clampedHz = std::clamp (band.frequencyHz, kMinBandHz, kMaxBandHz);
    const auto f = static_cast<float> (limitDesignFrequency (static_cast<double> (clampedHz), sampleRate));
    const auto q = std::clamp (band.q, kMinQ, kMaxQ);
    const auto gainFactor = Decibels::toGain (band.gainDb);

    switch (static_cast<EqFilterType> (type))
    {
    case EqFilterType::LowShelf:
        return Maker::makeLowShelf (sampleRate, f, q, gainFactor);
    case EqFilterType::HighShelf:
        return Maker::makeHighShelf (sampleRate, f, q, gainFactor);
    case EqFilterType::HighPass:
        return Maker::makeHighPass (sampleRate, f, q);
    case EqFilterType::LowPass:
        return Maker::makeLowPass (sampleRate, f, q);
    case EqFilterType::Peak:
    default:
        return Maker::makePeakFilter (sampleRate, f, q, gainFactor);
    }
}

EqProcessor::EqProcessor()
{
    // Give every filter its own second-order coefficient object now, so that
    // neither installing a design nor the first processed sample allocates.
    for (auto& bank : filters)
        for (auto& slot : bank)
            for (auto& filter : slot)
            {
                filter.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
                filter.reset();
            }
}

void EqProcessor::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate;
    crossfadeLength = std::max (1, static_cast<int> (std::lround (kCrossfadeSec * sampleRate)));
    activeBank = 0;
    crossfadeRemaining = 0;
    installed = false;
    reset();
}

void EqProcessor::reset()
{
    for (auto& bank : filters)
        for (auto& slot : bank)
            for (auto& filter : slot)
                filter.reset();
}

BiquadDesign EqProcessor::coefficientsForBand (const EqBand& band, bool& active) const
{
    return coefficientsForBandAt (band, sampleRate, active);
}

EqProcessor::Design EqProcessor::designFor (const Bands& bands, bool lowCut, bool hiCut) const
{
    Design design;
    for (int slot = 0; slot < kNumEqBands; ++slot)
    {
        bool active = false;
        design.coefficients[(size_t)slot] = coefficientsForBand (bands[(size_t)slot], active);
        design.active[(size_t)slot] = active;
    }

    bool active = false;
    design.coefficients[kLowCutSlot] =
        coefficientsForBand (cutBand (lowCut, EqFilterType::HighPass, kLowCutHz), active);
    design.active[kLowCutSlot] = active;
    design.coefficients[kHighCutSlot] =
        coefficientsForBand (cutBand (hiCut, EqFilterType::LowPass, kHighCutHz), active);
    design.active[kHighCutSlot] = active;
    return design;
}

void EqProcessor::update (const Bands& bands, bool lowCut, bool hiCut)
{
    const auto design = designFor (bands, lowCut, hiCut);

    if (! installed)
    {
        currentDesign = design;
        installDesign (activeBank, design);
        installed = true;
        return;
    }

    // Exact comparison: any design that would sound the same leaves every
    // filter, and the state it has built up, alone.
    if (design == currentDesign)
        return;

    currentDesign = design;
    installDesign (1 - activeBank, design);
    crossfadeRemaining = crossfadeLength;
}

void EqProcessor::installDesign (int bank, const Design& design)
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        installBand (bank, slot, design.coefficients[(size_t)slot], design.active[(size_t)slot], true);
}

void EqProcessor::installBand (int bank, int slot, const BiquadDesign& coefficients, bool active, bool resetState)
{
    slotActive[(size_t)bank][(size_t)slot] = active;
    for (auto& filter : filters[(size_t)bank][(size_t)slot])
    {
        *filter.coefficients = coefficients;
        if (resetState)
            filter.reset();
    }
    refreshActiveSlots (bank);
}

void EqProcessor::refreshActiveSlots (int bank) noexcept
{
    int count = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (slotActive[(size_t)bank][(size_t)slot])
            activeSlotList[(size_t)bank][(size_t)count++] = slot;
    numActiveSlots[(size_t)bank] = count;
}

float EqProcessor::processBankSample (int bank, int channel, float x) noexcept
{
    const auto b = (size_t)bank;
    for (int n = 0; n < numActiveSlots[b]; ++n)
        x = filters[b][(size_t)activeSlotList[b][(size_t)n]][(size_t)channel].processSample (x);
    return x;
}

void EqProcessor::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), kMaxChannels);
    const int remaining = crossfadeRemaining;
    const int length = crossfadeLength;
    const int idleBank = 1 - activeBank;

    if (remaining <= 0)
    {
        // Slot by slot over the whole block: each filter sees the same input
        // sequence as in a sample-by-sample cascade, so the result is identical.
        // Both channels' filters run in one loop, as two independent chains.
        const auto b = (size_t)activeBank;
        for (int n = 0; n < numActiveSlots[b]; ++n)
        {
            auto& slot = filters[b][(size_t)activeSlotList[b][(size_t)n]];
            if (numChannels == 2)
            {
                auto* left = buffer.getWritePointer (0);
                auto* right = buffer.getWritePointer (1);
                for (int i = 0; i < numSamples; ++i)
                {
                    left[i] = slot[0].processSample (left[i]);
                    right[i] = slot[1].processSample (right[i]);
                }
            }
            else if (numChannels == 1)
            {
                auto* samples = buffer.getWritePointer (0);
                for (int i = 0; i < numSamples; ++i)
                    samples[i] = slot[0].processSample (samples[i]);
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
            const auto yOld = processBankSample (activeBank, channel, x);
            const auto yNew = processBankSample (idleBank, channel, x);
            // Linear in amplitude: 0 at the first faded sample, 1 from i = remaining on.
            const auto t = std::clamp (
                1.0f - static_cast<float> (std::max (0, remaining - i)) / static_cast<float> (length), 0.0f, 1.0f);
            samples[i] = yOld + (yNew - yOld) * t;
        }
    }

    crossfadeRemaining = std::max (0, remaining - numSamples);
    if (crossfadeRemaining == 0)
        activeBank = idleBank;
}
} // namespace lathewise
