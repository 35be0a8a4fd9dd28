#include "SideBySideMeasurement.h"

#include "core/BlockPipeline.h"

#include <algorithm>

namespace lathewise
{
SideBySideMeasurement::SideBySideMeasurement (const juce::AudioBuffer<float>& buffer,
                                              const std::atomic<bool>* cancelToUse,
                                              const ProgressFunction& progressToUse, bool sideBySideToUse)
    : left (buffer.getReadPointer (0)), right (buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1)),
      numFrames (buffer.getNumSamples()), cancel (cancelToUse), progress (progressToUse), sideBySide (sideBySideToUse)
{
}

bool SideBySideMeasurement::run (const BlockMeasure& main, const BlockMeasure& side)
{
    if (! sideBySide)
        return measure (main, false);
    bool measuredSide = true;
    bool measuredMain = true;
    BlockPipeline::runSideBySide ([&] { measuredSide = measure (side, true); },
                                  [&]
                                  {
                                      measuredMain = measure (main, false);
                                      if (measuredMain)
                                          followSide();
                                  });
    return measuredSide && measuredMain;
}

bool SideBySideMeasurement::measure (const BlockMeasure& measureBlock, bool onSide)
{
    for (int start = 0; start < numFrames; start += kBlockFrames)
    {
        if (cancel != nullptr && cancel->load (std::memory_order_acquire))
        {
            if (onSide)
                tellMeasured (kStopped);
            return false;
        }
        const int count = std::min (kBlockFrames, numFrames - start);
        measureBlock (left + start, right + start, count);
        if (onSide)
            tellMeasured (start + count);
        else
            report (sideBySide ? std::min (start + count, sideMeasured.load()) : start + count);
    }
    return true;
}

void SideBySideMeasurement::followSide()
{
    for (int seen = sideMeasured.load(); seen != kStopped; seen = sideMeasured.load())
    {
        report (seen);
        if (seen == numFrames)
            break;
        sideMeasured.wait (seen);
    }
}

void SideBySideMeasurement::tellMeasured (int frames)
{
    sideMeasured.store (frames);
    sideMeasured.notify_one();
}

void SideBySideMeasurement::report (int frames)
{
    const auto share = static_cast<float> (static_cast<double> (frames) / static_cast<double> (numFrames));
    if (progress && share > reported)
        progress (reported = share);
}
} // namespace lathewise
