#include "StageBench.h"
#include "dsp/ToneBank.h"

namespace
{
using namespace lathewise::bench;

// Argument 0: neutral controls (the stage returns at once); 1: all four bands
// shaping; 2: the same with a change before every block, so both banks run
// through a crossfade.
void toneBankStereoBlocks (benchmark::State& state)
{
    // Controls in the order bass, mid, treble, mud.
    lathewise::ToneBank::Settings settings{0.5f, 0.5f, 0.5f, 0.0f};
    if (state.range (0) > 0)
        settings = {0.8f, 0.3f, 0.7f, 0.4f};
    auto alternate = settings;
    alternate[2] = 0.2f;
    const bool crossfade = state.range (0) == 2;

    lathewise::ToneBank stage;
    stage.prepare (kSampleRate);
    stage.updateToneCoeffs (settings);

    runStereoBlocksSwitching (state, stage, crossfade,
                              [&] (bool flip) { stage.updateToneCoeffs (flip ? alternate : settings); });
}
} // namespace

BENCHMARK (toneBankStereoBlocks)->Arg (0)->Arg (1)->Arg (2);
