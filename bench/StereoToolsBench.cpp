#include "StageBench.h"
#include "dsp/StereoTools.h"

namespace
{
using namespace lathewise::bench;

// Both splits folding and the width away from 1: every filter runs.
void stereoToolsStereoBlocks (benchmark::State& state)
{
    lathewise::StereoTools stage;
    stage.prepare (kSampleRate);
    stage.setMonoLow (0.8f, 120.0f);
    stage.setMonoHigh (0.5f, 10000.0f);
    stage.setWidth (1.3f);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (stereoToolsStereoBlocks);
