#pragma once

#include "core/Timeline.h"
#include "core/TimelineGrid.h"
#include "metering/TimelineAnalyzer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace lathewise
{
/** The source's timeline for an export. No render pass measures the source
    (they all measure what the chain made of it), so it is read once, by the
    song's timeline analysis, on a thread of its own at the lowest priority
    beside the render: it takes the time a core would otherwise idle (the
    render's two threads leave one idle much of the time) and gives way to
    the render whenever both of its threads run. Whatever is left when the
    render asks for it is read on the render's own thread. A source already
    read by a measurement before the export is taken as it is. The thread is
    stopped and joined on every path. */
class SourceTimeline
{
public:
    /** Starts reading source (which must outlive this) on the points of grid,
        unless read is given. */
    SourceTimeline (const juce::AudioBuffer<float>& source, double sourceRate, const TimelineGrid& grid,
                    const std::optional<Timeline::Stream>& read);
    ~SourceTimeline();

    SourceTimeline (const SourceTimeline&) = delete;
    SourceTimeline& operator= (const SourceTimeline&) = delete;

    /** The source's timeline: the thread's reading, completed on this
        thread; rethrows what the thread threw. */
    const Timeline::Stream& take();

private:
    static void lowerPriority();

    std::optional<Timeline::Stream> stream;
    std::unique_ptr<TimelineAnalyzer> analyzer;
    std::atomic<bool> handOver{false};
    std::thread reading;
    std::exception_ptr failure;
};
} // namespace lathewise
