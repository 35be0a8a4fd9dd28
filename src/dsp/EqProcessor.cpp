/*
 * Turns band settings into biquad designs and decides when they reach the filters. Settings enter
 * through update(), which builds a whole Design for every slot, compares it with the last one
 * installed and either returns, installs directly or fades over. process() only runs the banks, so
 * audio hears a change of settings only after update(). prepare() has to come first, because the
 * designs depend on the sample rate it stores.
 */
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

EqBand cutBand (bool enabled, EqFilterType type, float frequencyHz)
{
    // The 0 dB gain does not switch a cut off, because the near-flat test in coefficientsForBandAt
    // exempts both pass types.
    return {enabled, frequencyHz, 0.0f, EqProcessor::kCutQ, static_cast<int> (type)};
}
} // namespace

BiquadDesign coefficientsForBandAt (const EqBand& band, double sampleRate, bool& active)
{
    const auto type = band.type;
    const bool isPass =
        type == static_cast<int> (EqFilterType::HighPass) || type == static_cast<int> (EqFilterType::LowPass);

    active = false;
    if (! band.enabled)
        return BiquadDesigner::kIdentity;
    // Only gain-shaped types can be flat: a bell at 0.005 dB is dropped here, one at -0.01 dB is
    // kept, and a pass filter goes on whatever its gain field holds.
    if (! isPass && std::abs (band.gainDb) < EqProcessor::kMinActiveGainDb)
        return BiquadDesigner::kIdentity;

    active = true;

    // Bands may sit above half of a low sample rate (a 16 kHz cut at 22.05 kHz);
    // the filter makers are only defined below it.
    const auto clampedHz = std::clamp (band.frequencyHz, kMinBandHz, kMaxBandHz);
    // The fixed limits come first and the rate-dependent one last, so the result is designable at
    // low rates too. A band at 5 Hz is designed at 20 Hz.
    const auto f = static_cast<float> (limitDesignFrequency (static_cast<double> (clampedHz), sampleRate));
    const auto q = std::clamp (band.q, kMinQ, kMaxQ);
    const auto gainFactor = Decibels::toGain (band.gainDb);

    return BiquadDesigner::design (static_cast<EqFilterType> (type), sampleRate, f, q, gainFactor);
}

void EqProcessor::prepare (double newSampleRate, int /*maximumBlockSize*/)
{
    sampleRate = newSampleRate;
    banks.prepare (sampleRate);
    banks.restart();
    // Makes the next update() skip the comparison, since currentDesign may hold coefficients for
    // the previous sample rate.
    installed = false;
}

void EqProcessor::reset()
{
    // currentDesign and installed stay valid, so an update() with unchanged settings after this
    // still returns early.
    banks.clearState();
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

    // One flag serves both cuts: coefficientsForBandAt writes it on every path, so the low cut's
    // result cannot leak into the high cut's.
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
        installDesign (banks.getActiveBank(), design);
        installed = true;
        return;
    }

    // Exact comparison: any design that would sound the same leaves every
    // filter, and the state it has built up, alone.
    if (design == currentDesign)
        return;

    // Records the target of the fade, not what is audible now, so repeated calls with the same
    // settings do not restart it.
    currentDesign = design;
    installDesign (1 - banks.getActiveBank(), design);
    banks.startCrossfade();
}

void EqProcessor::installDesign (int bank, const Design& design)
{
    // Inactive slots are installed as well, which overwrites whatever an earlier design left in
    // this bank.
    for (int slot = 0; slot < kNumSlots; ++slot)
        installBand (bank, slot, design.coefficients[(size_t)slot], design.active[(size_t)slot], true);
}

void EqProcessor::process (juce::AudioBuffer<float>& buffer)
{
    banks.process (buffer);
}
} // namespace lathewise
