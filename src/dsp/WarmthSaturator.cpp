#include "WarmthSaturator.h"

#include "FrequencyLimit.h"

#include <algorithm>

namespace lathewise
{
void WarmthSaturator::prepare (double sampleRate)
{
    const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32> (kFilterBlockSize), 1};
    for (auto& filter : lowPass)
    {
        filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter.prepare (spec);
        filter.setCutoffFrequency (static_cast<float> (limitDesignFrequency (kLowPassHz, sampleRate)));
    }

    amountRamp.setLengthFromTime (sampleRate, kAmountRampSec);
    amountRamp.setCurrentAndTarget (amount);
    reset ();
}

void WarmthSaturator::reset ()
{
    for (auto& filter : lowPass)
        filter.reset ();
    for (auto& curve : curves)
        curve.reset ();
}

void WarmthSaturator::setAmount (float newAmount) noexcept
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}

void WarmthSaturator::process (juce::AudioBuffer<float>& buffer)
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
            auto& sample = channels[(size_t)c][i];
            auto& curve = curves[(size_t)c];
            const auto x = sample;
            const auto o = x + kLowLift * lowPass[(size_t)c].processSample (0, x);
            // Dry reference delayed by the curve's half sample, so only the
            // added harmonics remain in y - dry.
            const auto dry = curve.hasPreviousInput () ? (o + curve.getPreviousInput ()) / 2.0f : o;
            const auto y = curve.process (o, drive, 0.0f);
            sample = x + (y - dry) * mix;
        }
    }
}
} // namespace lathewise
