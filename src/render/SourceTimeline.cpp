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
    // Only the timeline is read: the analysis' 4x true peak is left out.
    analyzer = std::make_unique<TimelineAnalyzer> (source, sourceRate, grid, false);
    // Single-threaded runs (for comparisons) read it when it is asked for.
    if (BlockPipeline::isThreaded())
        reading = std::thread ([this] { readInBackground(); });
}

SourceTimeline::~SourceTimeline()
{
    handOver.store (true);
    if (reading.joinable())
        reading.join();
}

void SourceTimeline::readInBackground()
{
    // Linux keeps a nice value per thread: only this one gives way.
    ::setpriority (PRIO_PROCESS, static_cast<id_t> (::syscall (SYS_gettid)), kBackgroundNice);
    try
    {
        analyzer->measure (&handOver);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
}

const Timeline::Stream& SourceTimeline::take()
{
    if (! stream.has_value())
    {
        // The thread stops before its next block; this one, at the render's
        // priority, reads what is left.
        handOver.store (true);
        if (reading.joinable())
            reading.join();
        if (failure != nullptr)
            std::rethrow_exception (std::exchange (failure, nullptr));
        analyzer->measure (nullptr);
        stream = analyzer->finish().stream;
        analyzer.reset();
    }
    return *stream;
}
} // namespace lathewise
