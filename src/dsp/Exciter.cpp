#include "Exciter.h"

#include "core/FrequencyLimit.h"

#include <algorithm>

namespace lathewise
{
Exciter::Exciter()
{
    // Puts the ramp at rest on the stored amount, so nothing glides before the first setAmount().
    amountRamp.setCurrentAndTarget (amount);
}

void Exciter::prepare (double newSampleRate, Band newBand)
{
    sampleRate = newSampleRate;
    band = newBand;

    // The air band's 11 kHz is past the designable range at 24.4 kHz sample
    // rate and below; it then sits at the highest designable frequency.
    const double centreHz = band == Band::air ? kAirHz : kWarmHz;
    // One channel in the spec, because each ChannelState owns a filter of its own.
    const juce::dsp::ProcessSpec processSpec{sampleRate, 512, 1};
    for (auto& state : channelStates)
    {
        state.bandPass.prepare (processSpec);
        state.bandPass.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
        state.bandPass.setResonance (kBandResonance);
        state.bandPass.setCutoffFrequency (static_cast<float> (limitDesignFrequency (centreHz, sampleRate)));
    }

    amountRamp.setLengthFromTime (sampleRate, kRampSec);
    amountRamp.setCurrentAndTarget (amount);

    reset();
}

void Exciter::reset()
{
    for (auto& state : channelStates)
    {
        state.bandPass.reset();
        state.symmetric.reset();
        state.asymmetric.reset();
        state.dcBlocker.reset();
    }
}

void Exciter::setAmount (float newAmount)
{
    // The amount is stored beside the ramp so that prepare() can restart the ramp there at rest,
    // even when it was set beforehand.
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}

void Exciter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int available = std::min (buffer.getNumChannels(), 2);
    const int firstChannel = std::max (onlyChannel, 0);
    const int channels = onlyChannel < 0 ? available : onlyChannel < available ? 1 : 0;
    if (channels == 0)
    {
        amountRamp.skip (numSamples);
        return;
    }
    if (skipResting && ! amountRamp.isSmoothing() && amountRamp.getCurrentValue() == 0.0f)
        return;

    const float mixPerAmount = band == Band::air ? kAirMix : kWarmMix;
    std::array<float, kChunk> drives, mixes;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int count = std::min (kChunk, numSamples - start);
        bool steady = true;
        for (int i = 0; i < count; ++i)
        {
            const float a = amountRamp.getNextValue();
            drives[(size_t)i] = std::max (kAmountDrive * a + kBaseDrive, kMinDrive);
            mixes[(size_t)i] = a * mixPerAmount;
            steady = steady && drives[(size_t)i] == drives[0];
        }
        std::array<float*, 2> samples{};
        for (int ch = 0; ch < channels; ++ch)
            samples[(size_t)ch] = buffer.getWritePointer (firstChannel + ch, start);
        processChannels (samples, channels, count, drives.data(), mixes.data(), steady);
    }
}

void Exciter::processChannels (std::array<float*, 2>& samples, int channels, int n, const float* drives,
                               const float* mixes, bool steady) noexcept
{
    // The recursive parts (band-pass, DC blocker) take both channels side by
    // side, so that their dependency chains overlap.
    std::array<std::array<float, kChunk>, 2> bands{}; // zeroed only to quiet a false warning
    std::array<std::array<float, kChunk>, 2> reference, odd, even;
    // The filters' and blockers' memory in named copies, so that it stays in registers.
    auto leftBand = channelStates[0].bandPass, rightBand = channelStates[1].bandPass;
    if (channels > 1)
        for (int i = 0; i < n; ++i)
        {
            bands[0][(size_t)i] = leftBand.processSample (samples[0][i]);
            bands[1][(size_t)i] = rightBand.processSample (samples[1][i]);
        }
    else
        for (int i = 0; i < n; ++i)
            bands[0][(size_t)i] = leftBand.processSample (samples[0][i]);
    channelStates[0].bandPass = leftBand;
    channelStates[1].bandPass = rightBand;

    // The anti-aliased curves lag by half a sample, so the linear reference
    // they are compared with lags by the same half sample. Both shapers hear
    // the same input, so the symmetric one's history serves for both.
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& state = channelStates[(size_t)ch];
        const auto c = (size_t)ch;
        state.symmetric.halfSampleDelayed (bands[c].data(), reference[c].data(), n);
        if (steady)
        {
            state.symmetric.processBlock (bands[c].data(), odd[c].data(), n, drives[0], 0.0f);
            state.asymmetric.processBlock (bands[c].data(), even[c].data(), n, drives[0], kAsymmetricBias);
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                odd[c][(size_t)i] = state.symmetric.process (bands[c][(size_t)i], drives[i], 0.0f);
                even[c][(size_t)i] = state.asymmetric.process (bands[c][(size_t)i], drives[i], kAsymmetricBias);
            }
        }
    }

    const auto harmonics = [&] (size_t c, int i)
    {
        const float r = reference[c][(size_t)i];
        return (odd[c][(size_t)i] - r) + kEvenWeight * (even[c][(size_t)i] - r);
    };
    auto leftBlocker = channelStates[0].dcBlocker, rightBlocker = channelStates[1].dcBlocker;
    if (channels > 1)
        for (int i = 0; i < n; ++i)
        {
            samples[0][i] += mixes[i] * leftBlocker.process (harmonics (0, i));
            samples[1][i] += mixes[i] * rightBlocker.process (harmonics (1, i));
        }
    else
        for (int i = 0; i < n; ++i)
            samples[0][i] += mixes[i] * leftBlocker.process (harmonics (0, i));
    channelStates[0].dcBlocker = leftBlocker;
    channelStates[1].dcBlocker = rightBlocker;
}
} // namespace lathewise
