#include "StageBench.h"
#include "dsp/WarmthSaturator.h"

namespace
{
using namespace lathewise::bench;

// Amount 0.7 (the work per sample does not depend on the amount).
void warmthSaturatorStereoBlocks (benchmark::State& state)
{
    lathewise::WarmthSaturator stage;
    stage.setAmount (0.7f);
    stage.prepare (kSampleRate);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (warmthSaturatorStereoBlocks);
