#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace lathewise::test
{
/** Runs stage.process over frames start .. end of the buffer (end < 0: to the
    end) in blocks of blockSize, the last one shorter, each block a view on the
    buffer so the stage works in place as in the chain. */
template <typename Stage>
void processInBlocks (Stage& stage, juce::AudioBuffer<float>& buffer, int blockSize = 2048, int start = 0, int end = -1)
{
    if (end < 0)
        end = buffer.getNumSamples();
    for (int pos = start; pos < end; pos += blockSize)
    {
        const int n = std::min (blockSize, end - pos);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
        stage.process (block);
    }
}

/** Runs stage.process over the whole buffer in blocks whose sizes cycle
    through sizes (the last block cut to what is left). */
template <typename Stage>
void processInBlocks (Stage& stage, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    int position = 0;
    for (size_t i = 0; position < buffer.getNumSamples(); ++i)
    {
        const int n = std::min (sizes[i % sizes.size()], buffer.getNumSamples() - position);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), position, n);
        stage.process (block);
        position += n;
    }
}
} // namespace lathewise::test
