#include "SourceTimeline.h"

#include "core/BlockPipeline.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace lathewise
{
namespace
{
/** The nice value of the reading thread: the least share of a busy core. */
constexpr int kBackgroundNice = 19;
} // namespace

SourceTimeline::SourceTimeline (const juce::AudioBuffer<float>& source, double sourceRate, const TimelineGrid& grid,
                                const std::optional<Timeline::Stream>& read)
    : stream (read)
{
    if (stream.has_value())
        return;
    // Only the timeline is read: the analysis' 4x true peak is left out. The
    // meters are made on the thread that reads, so that their memory is
    // touched there first; single-threaded runs (for comparisons) read the
    // source when it is asked for.
    const auto make = [this, &source, sourceRate, grid]
    { analyzer = std::make_unique<TimelineAnalyzer> (source, sourceRate, grid, false); };
    if (BlockPipeline::isThreaded())
        reading = std::thread (
            [this, make]
            {
                lowerPriority();
                try
                {
                    make();
                    analyzer->measure (&handOver);
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
            });
    else
        make();
}

SourceTimeline::~SourceTimeline()
{
    handOver.store (true);
    if (reading.joinable())
        reading.join();
}

void SourceTimeline::lowerPriority()
{
    // Linux keeps a nice value per thread: only this one gives way.
    ::setpriority (PRIO_PROCESS, static_cast<id_t> (::syscall (SYS_gettid)), kBackgroundNice);
}

const Timeline::Stream& SourceTimeline::take()
{
    if (! stream.has_value())
    {
        // The thread stops before its next block; what is left is read at
        // the render's priority, on this thread and the second core.
        handOver.store (true);
        if (reading.joinable())
            reading.join();
        if (failure != nullptr)
            std::rethrow_exception (std::exchange (failure, nullptr));
        analyzer->measureRestSideBySide();
        stream = analyzer->finish().stream;
        analyzer.reset();
    }
    return *stream;
}
} // namespace lathewise
