/*
 * Pushed blocks go through the resampler, whose callback limits each chunk and writes it to the
 * sink. Call prepare, then push the whole master, then finish once; toDrop carries the limiter
 * delay still to be skipped across these calls.
 */
#include "ConvertedStream.h"

namespace lathewise
{
ConvertedStream::ConvertedStream (DeliverySink& sinkToUse, double rate, const ParameterState& settings)
    : sink (sinkToUse)
{
    limiter.prepare (rate, 2, OfflineResampler::kChunkFrames);
    limiter.setCeilingDbTP (settings.ceilingDb);
    limiter.setEmergencyCeilingDbTP (settings.emergencyCeilingDb);
    limiter.setEnabled (settings.useTruePeak);
    toDrop = limiter.getLatencyInSamples();
}

bool ConvertedStream::prepare (int sourceFrames, double sourceRate, double rate)
{
    return conversion.prepare (2, sourceFrames, sourceRate, rate,
                               [this] (juce::AudioBuffer<float>& chunk, int, int count) { return add (chunk, count); });
}

bool ConvertedStream::push (const juce::AudioBuffer<float>& block, int start, int count)
{
    return conversion.push (block, start, count);
}

bool ConvertedStream::finish()
{
    if (! conversion.finished())
        return false;
    const int lookAhead = limiter.getLatencyInSamples();
    juce::AudioBuffer<float> tail (2, lookAhead);
    tail.clear();
    limiter.process (tail);
    // For a latency of 100 and only 30 converted frames, add dropped 30, so 70 go here and the
    // last 30 are written.
    if (const int dropped = juce::jmin (toDrop, lookAhead); dropped < lookAhead)
        sink.write (tail, dropped, lookAhead - dropped);
    return true;
}

bool ConvertedStream::add (juce::AudioBuffer<float>& chunk, int count)
{
    // A view on the chunk's own memory, so limiting it changes what is written below.
    juce::AudioBuffer<float> converted (chunk.getArrayOfWritePointers(), 2, 0, count);
    limiter.process (converted);
    const int dropped = juce::jmin (toDrop, count);
    toDrop -= dropped;
    // A chunk wholly inside the delay counts as success without a write.
    return count == dropped || sink.write (chunk, dropped, count - dropped);
}
} // namespace lathewise
