#include "DeliverySink.h"

#include "render/ConvertedStream.h"

namespace lathewise
{
bool DeliverySink::write (const juce::AudioBuffer<float>& block, int start, int count)
{
    writeFailed = ! (quantiser != nullptr ? quantiser->write (*writer, block, start, count, measurement)
                                          : writer->writeFromAudioSampleBuffer (block, start, count));
    return ! writeFailed;
}

bool DeliverySink::operator() (const juce::AudioBuffer<float>& block, int start, int count)
{
    // Calling push from write instead would recurse.
    return converted == nullptr ? write (block, start, count) : converted->push (block, start, count);
}
} // namespace lathewise
