/*
 * Generates a fixed list of extreme signals, each from a small function of channel and sample
 * index, and offers checks for finite output and exact equality. The signals share one shape, and
 * the same seed repeats the noise within a build.
 */
#include "StressSignals.h"

#include <cmath>
#include <random>

namespace lathewise::test
{
std::vector<NamedSignal> makeStressSignals (int channels, int frames, unsigned seed)
{
    std::vector<NamedSignal> signals;
    // Fills one channel completely before the next, so a generator that keeps state, such as the
    // noise, gives each channel its own sequence.
    auto add = [&] (const char* name, auto valueAt)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, valueAt (ch, i));
        signals.push_back ({name, std::move (buffer)});
    };

    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    add ("full-scale noise", [&] (int, int) { return uniform (random); });
    add ("DC +1", [] (int, int) { return 1.0f; });
    add ("DC -1", [] (int, int) { return -1.0f; });
    // Sample 0 is +1, sample 997 is -1 and sample 1994 is +1; those between are 0.
    add ("impulses", [] (int, int i) { return i % 997 == 0 ? ((i / 997) % 2 == 0 ? 1.0f : -1.0f) : 0.0f; });
    add ("square at half the rate", [] (int, int i) { return i % 2 == 0 ? 1.0f : -1.0f; });
    add ("silence", [] (int, int) { return 0.0f; });
    return signals;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// The shape is checked first so that the loops stay within both buffers. A NaN makes the result
// false, even against itself.
bool samplesEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return false;
    return true;
}
} // namespace lathewise::test
