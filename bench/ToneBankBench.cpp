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
    lathewise::ParameterState settings;
    if (state.range (0) > 0)
    {
        settings.bass = 0.8f;
        settings.mud = 0.4f;
        settings.mid = 0.3f;
        settings.treble = 0.7f;
    }
    auto alternate = settings;
    alternate.treble = 0.2f;
    const bool crossfade = state.range (0) == 2;

    lathewise::ToneBank stage;
    stage.prepare (kSampleRate);
    stage.updateToneCoeffs (settings);

    runStereoBlocksSwitching (state, stage, crossfade,
                              [&] (bool flip) { stage.updateToneCoeffs (flip ? alternate : settings); });
}
} // namespace

BENCHMARK (toneBankStereoBlocks)->Arg (0)->Arg (1)->Arg (2);
