/*
 * Draws uniform noise from one seeded Mersenne Twister, filling a whole channel before the next,
 * so the same seed and dimensions give the same samples.
 */
#include "NoiseSignals.h"

#include <random>

namespace lathewise::test
{
juce::AudioBuffer<float> makeWhiteNoise (int channels, int frames, double amplitude, std::uint32_t seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<double> uniform (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (channels, frames);
    // The engine runs on from channel to channel: with 100 frames, channel 1 starts at draw 101,
    // so another frame count changes its samples.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, static_cast<float> (uniform (engine)));
    return buffer;
}

juce::AudioBuffer<float> makeFloatWhiteNoise (int channels, int frames, float amplitude, std::uint32_t seed)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, uniform (engine));
    return buffer;
}
} // namespace lathewise::test
