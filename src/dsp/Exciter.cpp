#include "Exciter.h"

#include "dsp/FrequencyLimit.h"

#include <algorithm>

namespace lathewise
{
Exciter::Exciter()
{
    amountRamp.setCurrentAndTarget (amount);
}

void Exciter::prepare (double newSampleRate, Band newBand)
{
    sampleRate = newSampleRate;
    band = newBand;

    // The air band's 11 kHz is past the designable range at 24.4 kHz sample
    // rate and below; it then sits at the highest designable frequency.
    const double centreHz = band == Band::air ? kAirHz : kWarmHz;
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
        state.previousHarmonics = 0.0f;
        state.previousBlocked = 0.0f;
    }
}

void Exciter::setAmount (float newAmount)
{
    amount = std::clamp (newAmount, 0.0f, 1.0f);
    amountRamp.setTarget (amount);
}

void Exciter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (channels == 0)
    {
        amountRamp.skip (numSamples);
        return;
    }

    const float mixPerAmount = band == Band::air ? kAirMix : kWarmMix;

    for (int i = 0; i < numSamples; ++i)
    {
        const float a = amountRamp.getNextValue();
        const float drive = std::max (kAmountDrive * a + kBaseDrive, kMinDrive);
        const float mix = a * mixPerAmount;

        for (int ch = 0; ch < channels; ++ch)
        {
            auto& state = channelStates[static_cast<size_t> (ch)];
            float& x = buffer.getWritePointer (ch)[i];

            const float b = state.bandPass.processSample (0, x);

            // The anti-aliased curves lag by half a sample, so the linear
            // reference they are compared with lags by the same half sample.
            const float reference =
                state.symmetric.hasPreviousInput() ? (b + state.symmetric.getPreviousInput()) * 0.5f : b;
            const float odd = state.symmetric.process (b, drive, 0.0f) - reference;
            const float even = state.asymmetric.process (b, drive, kAsymmetricBias) - reference;
            const float harmonics = odd + kEvenWeight * even;

            const float blocked = harmonics - state.previousHarmonics + kDcBlockerPole * state.previousBlocked;
            state.previousHarmonics = harmonics;
            state.previousBlocked = blocked;

            x += mix * blocked;
        }
    }
}
} // namespace lathewise
