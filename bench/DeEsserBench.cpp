#include "StageBench.h"
#include "dsp/DeEsser.h"

namespace
{
using namespace lathewise::bench;

// Amount 0.7: the detectors, envelopes and split run on every sample.
void deEsserStereoBlocks (benchmark::State& state)
{
    lathewise::DeEsser stage;
    stage.prepare (kSampleRate);
    stage.setAmount (0.7f);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (deEsserStereoBlocks);
