#include "ConvertedStream.h"

#include <algorithm>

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
    // The song's points, read at the delivery rate.
    grid = TimelineGrid::forSong (sourceFrames, sourceRate);
    gridHop = grid.hopFramesAt (rate);
    gainReduction.assign (static_cast<size_t> (grid.points), 0.0f);
    limited = 0;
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
    holdReductions (lookAhead);
    if (const int dropped = juce::jmin (toDrop, lookAhead); dropped < lookAhead)
        sink.write (tail, dropped, lookAhead - dropped);
    return true;
}

bool ConvertedStream::add (juce::AudioBuffer<float>& chunk, int count)
{
    juce::AudioBuffer<float> converted (chunk.getArrayOfWritePointers(), 2, 0, count);
    limiter.process (converted);
    holdReductions (count);
    const int dropped = juce::jmin (toDrop, count);
    toDrop -= dropped;
    return count == dropped || sink.write (chunk, dropped, count - dropped);
}
void ConvertedStream::holdReductions (int frames)
{
    // The limiter's output runs its look-ahead behind the song: the frame it
    // gives at position p is the song's frame p - L.
    const auto reductions = limiter.getBlockGainReductionDb();
    const int64_t first = limited - limiter.getLatencyInSamples();
    for (size_t j = 0; j < reductions.size(); ++j)
    {
        auto& held = gainReduction[static_cast<size_t> (grid.pointOf (first + static_cast<int64_t> (j), gridHop))];
        held = std::max (held, reductions[j]);
    }
    limited += frames;
}
} // namespace lathewise
