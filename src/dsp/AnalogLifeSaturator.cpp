#include "AnalogLifeSaturator.h"

#include "FrequencyLimit.h"

#include <algorithm>

namespace lathewise
{
void AnalogLifeSaturator::prepare (double sampleRate)
{
    const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32> (kFilterBlockSize), 1};
    for (auto& filter : highPass)
    {
        filter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        filter.prepare (spec);
        filter.setCutoffFrequency (static_cast<float> (limitDesignFrequency (kHighPassHz, sampleRate)));
    }

    amountRamp.setLengthFromTime (sampleRate, kAmountRampSec);
    amountRamp.setCurrentAndTarget (amount);
    reset ();
}

void AnalogLifeSaturator::reset ()
{
    for (auto& filter : highPass)
        filter.reset ();
    for (auto& curve : curves)
        curve.reset ();
    previousResidue = {};
    previousBlockedResidue = {};
}

void AnalogLifeSaturator::setAmount (float newAmount) noexcept
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}

void AnalogLifeSaturator::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples ();
    if (numSamples < 1)
        return;
    if (buffer.getNumChannels () == 0)
    {
        amountRamp.skip (numSamples);
        return;
    }

    const int numChannels = std::min (buffer.getNumChannels (), kMaxChannels);
    std::array<float*, kMaxChannels> channels{};
    for (int c = 0; c < numChannels; ++c)
        channels[(size_t)c] = buffer.getWritePointer (c);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = amountRamp.getNextValue ();
        const auto drive = std::max (1.0f + kDrivePerAmount * a, static_cast<float> (AntialiasedTanh::kMinDrive));
        const auto mix = kMaxMix * a;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto ch = (size_t)c;
            auto& sample = channels[ch][i];
            auto& curve = curves[ch];
            const auto x = sample;
            const auto h = highPass[ch].processSample (0, x);
            const auto dry = curve.hasPreviousInput () ? (h + curve.getPreviousInput ()) / 2.0f : h;
            const auto y = curve.process (h, drive, kBias);
            const auto residue = y - dry;
            const auto blocked = residue - previousResidue[ch] + kDcBlockerPole * previousBlockedResidue[ch];
            previousResidue[ch] = residue;
            previousBlockedResidue[ch] = blocked;
            sample = x + blocked * mix;
        }
    }
}
} // namespace lathewise
