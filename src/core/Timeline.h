#pragma once

#include "core/TimelineGrid.h"
#include "core/ToneProfile.h"

#include <optional>
#include <vector>

namespace lathewise
{
/** A song over time, before and after mastering, as its measurements read
    it: per point of the grid the short-term loudness and the true peak of the
    source and of the master, the limiter's largest gain reduction, and once
    per song the long-term tone of each. Levels are the meters' own (-100 for
    no level); a reader floors them where it shows them. */
struct Timeline
{
    /** One stream: the source as it was read, or the master as it was delivered. */
    struct Stream
    {
        /** LUFS of the 3 s ending at each point's end (the song's end for the
            last), the time before the song counted as silence. */
        std::vector<float> shortTermLufs;
        /** dBTP, the largest inter-sample peak of the point's hop. */
        std::vector<float> truePeakDb;
        /** The long-term third-octave spectrum over the loud part, relative
            to integratedLufs. */
        ToneProfile tone;
        float integratedLufs = -70.0f;
    };

    TimelineGrid grid;
    Stream source;
    /** A render's delivered master; none for an analysis. */
    std::optional<Stream> master;
    /** dB (>= 0), the limiter's largest reduction in each point's hop; a render's only. */
    std::vector<float> gainReductionDb;
};
} // namespace lathewise
