#pragma once

#include "core/Timeline.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The "timeline" object of a result: the grid, then per stream its
    integrated loudness, its series (one value per point) and its spectrum,
    each value rounded to two decimals and floored at -70 (silence) as every
    level the engine reports. */
class TimelineMember
{
public:
    /** Levels below this read as silence. */
    static constexpr double kSilenceDb = -70.0;

    /** The whole timeline; withSource false leaves the source out (a
        delivery's entry, whose source is the result's own). */
    static juce::var toVar (const Timeline& timeline, bool withSource = true);

    /** A value as the timeline writes it: two decimals at most. */
    static double rounded (double value);
};
} // namespace lathewise
