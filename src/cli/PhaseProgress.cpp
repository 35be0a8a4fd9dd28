/*
 * Maps a phase's share onto its stretch of the bar, dropping calls that come too soon or would not
 * move the bar forward.
 */
#include "PhaseProgress.h"

#include "Cancellation.h"
#include "EventLine.h"

namespace lathewise
{
PhaseProgress::PhaseProgress (const juce::String& messageToShow, double fromFraction, double toFraction,
                              double minimumShare, double quietSec)
    : message (messageToShow), from (fromFraction), to (toFraction), minShare (minimumShare),
      quietMs (1000.0 * quietSec), lastFraction (from), lastLineMs (juce::Time::getMillisecondCounterHiRes())
{
}

void PhaseProgress::operator() (float share)
{
    // Once a cancel is on its way the next line is its answer.
    if (cancelled.load())
        return;
    const double x = juce::jlimit (0.0, 1.0, static_cast<double> (share));
    const double now = juce::Time::getMillisecondCounterHiRes();
    // lastShare moves only when a line is sent, so small steps add up: with minShare 0.1, shares
    // of 0.04, 0.08 and 0.12 send only the third, unless quietMs passes sooner.
    const bool due = x - lastShare >= minShare || (x > lastShare && now - lastLineMs >= quietMs);
    const double fraction = from + (to - from) * x;
    if (! due || ! (fraction > lastFraction))
        return;
    lastShare = x;
    lastFraction = fraction;
    lastLineMs = now;
    emitProgress (message, fraction);
}
} // namespace lathewise
