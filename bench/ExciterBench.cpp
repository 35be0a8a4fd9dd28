#include "StageBench.h"
#include "dsp/Exciter.h"

namespace
{
using namespace lathewise::bench;

// The curves run whatever the amount, so the cost does not depend on it.
void exciterStereoBlocks (benchmark::State& state, lathewise::Exciter::Band band)
{
    lathewise::Exciter stage;
    stage.setAmount (0.7f);
    stage.prepare (kSampleRate, band);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK_CAPTURE (exciterStereoBlocks, warm, lathewise::Exciter::Band::warm);
BENCHMARK_CAPTURE (exciterStereoBlocks, air, lathewise::Exciter::Band::air);
