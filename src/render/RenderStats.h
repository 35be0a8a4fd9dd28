#pragma once

#include "metering/LoudnessAnalyzer.h"

#include <vector>

namespace lathewise
{
/** Figures of a render (later: of the delivered audio). */
struct RenderStats
{
    LoudnessAnalyzer::Result measured;
    float maxGainReductionDb = 0.0f; // largest true-peak limiter reduction, dB
    /** The largest reduction in each point of the song's timeline (TimelineGrid), dB. */
    std::vector<float> gainReductionDb;
};
} // namespace lathewise
