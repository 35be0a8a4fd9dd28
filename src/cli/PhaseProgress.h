#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Relays the progress of one phase of a run (its own share, 0 to 1) as
    "progress" lines on a stretch of the host's bar, from just above `from` up
    to `to`. A line goes out once the phase has moved on by minShare since the
    last line, or by any amount once quietSec have passed without one; every
    line's fraction is above the one before. Nothing is relayed once the run
    is cancelled. */
class PhaseProgress
{
public:
    /** A minShare that only the time lets through. */
    static constexpr double kByTimeOnly = 2.0;

    PhaseProgress (const juce::String& message, double from, double to, double minShare, double quietSec);

    void operator() (float share);

private:
    juce::String message;
    double from;
    double to;
    double minShare;
    double quietMs;
    double lastShare = 0.0;
    double lastFraction;
    double lastLineMs;
};
} // namespace lathewise
