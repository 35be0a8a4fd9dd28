#pragma once

#include "metering/LoudnessAnalyzer.h"

namespace lathewise
{
/** Figures of a render (later: of the delivered audio). */
struct RenderStats
{
    LoudnessAnalyzer::Result measured;
    float maxGainReductionDb = 0.0f; // largest true-peak limiter reduction, dB
};
} // namespace lathewise
