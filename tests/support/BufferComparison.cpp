/*
 * Checks two buffers for equal shape, then compares each channel's raw bytes.
 */
#include "BufferComparison.h"

#include <cstring>

namespace lathewise::test
{
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    const auto bytes = sizeof (float) * static_cast<size_t> (a.getNumSamples());
    // Comparing bytes rather than values makes 0.0f and -0.0f differ, while NaNs with identical
    // bits match.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (bytes > 0 && std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), bytes) != 0)
            return false;
    return true;
}
} // namespace lathewise::test
