#include "PcmQuantiser.h"

#include "render/DeliveryMeasurement.h"

#include <cmath>

namespace lathewise
{
PcmQuantiser::PcmQuantiser (int bitsPerSample, juce::int64 ditherSeed)
    : bits (juce::jlimit (2, 24, bitsPerSample)), scale (std::ldexp (1.0, bits - 1)), left (kChunkFrames),
      right (kChunkFrames)
{
    if (bits < kUnditheredBits)
        dither.emplace (ditherSeed);
}

int PcmQuantiser::quantise (float sample) noexcept
{
    const double noise = dither ? dither->nextLsb() : 0.0;
    // Adding 0.5 before the floor rounds halves up, for negative levels too: -2.5 becomes -2.
    const double level = std::floor (static_cast<double> (sample) * scale + noise + 0.5);
    // The top step is one short of full scale: at 24 bits, 1.0 gives 8388608 and is clamped to
    // 8388607.
    return static_cast<int> (juce::jlimit (-scale, scale - 1.0, level));
}

bool PcmQuantiser::write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int start, int count,
                          DeliveryMeasurement* measurement)
{
    const int shift = 32 - bits;
    const float* in[2] = {block.getReadPointer (0), block.getReadPointer (juce::jmin (1, block.getNumChannels() - 1))};
    int* out[2] = {left.data(), right.data()};
    for (int done = 0; done < count; done += kChunkFrames)
    {
        const int n = juce::jmin (kChunkFrames, count - done);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                out[ch][i] =
                    static_cast<int> (static_cast<unsigned int> (quantise (in[ch][start + done + i])) << shift);
        const int* chunk[3] = {out[0], out[1], nullptr};
        if (! writer.write (chunk, n))
            return false;
        if (measurement != nullptr)
            measurement->push (out[0], out[1], n);
    }
    return true;
}
} // namespace lathewise
