/*
 * Times TapeHiss at amount 0.5 on the shared stereo noise, with setup outside the loop.
 */
#include "StageBench.h"
#include "dsp/TapeHiss.h"

namespace
{
using namespace lathewise::bench;

void tapeHissStereoBlocks (benchmark::State& state)
{
    lathewise::TapeHiss stage;
    stage.prepare (kSampleRate);
    stage.setAmount (0.5f);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (tapeHissStereoBlocks);
