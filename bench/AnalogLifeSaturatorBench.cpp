#include "StageBench.h"
#include "dsp/AnalogLifeSaturator.h"

namespace
{
using namespace lathewise::bench;

// Amount 0.7 (the work per sample does not depend on the amount).
void analogLifeSaturatorStereoBlocks (benchmark::State& state)
{
    lathewise::AnalogLifeSaturator stage;
    stage.setAmount (0.7f);
    stage.prepare (kSampleRate);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (analogLifeSaturatorStereoBlocks);
