/*
 * Times TransientShaper at amount 0.7 on the shared stereo noise, prepared and set before timing
 * begins.
 */
#include "StageBench.h"
#include "dsp/TransientShaper.h"

namespace
{
using namespace lathewise::bench;

void transientShaperStereoBlocks (benchmark::State& state)
{
    lathewise::TransientShaper stage;
    stage.prepare (kSampleRate);
    stage.setAmount (0.7f);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (transientShaperStereoBlocks);
