/*
 * Computes each sample's phase from its index in double precision, so rounding does not build up
 * along the buffer, and narrows the value to float only when storing it in every channel.
 */
#include "TestSignals.h"

#include <cmath>

namespace lathewise::test
{
juce::AudioBuffer<float> makeSine (int channels, int frames, double sampleRate, double frequencyHz, double amplitude,
                                   double phaseRad)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto value =
            amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * i / sampleRate + phaseRad);
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, static_cast<float> (value));
    }
    return buffer;
}
} // namespace lathewise::test
