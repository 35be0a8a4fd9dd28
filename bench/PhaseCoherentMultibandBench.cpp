#include "StageBench.h"
#include "dsp/PhaseCoherentMultiband.h"

namespace
{
using namespace lathewise::bench;

// The argument is the amount in percent: 0 is the pure delay (convolutions
// and envelopes still run), 100 compresses loud noise, so every band gain is
// evaluated on every sample. One block of loud noise is repeated.
void multibandStereoBlocks (benchmark::State& state)
{
    lathewise::PhaseCoherentMultiband stage;
    stage.setAmount (static_cast<float> (state.range (0)) / 100.0f);
    stage.prepare (kSampleRate, kBlockSize);
    runStereoBlocks (state, stage, makeNoiseSource (0.9f, kBlockSize));
}
} // namespace

BENCHMARK (multibandStereoBlocks)->Arg (0)->Arg (100);
