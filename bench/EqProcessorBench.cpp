#include "StageBench.h"
#include "dsp/EqProcessor.h"
#include "settings/ParameterState.h"

namespace
{
using namespace lathewise::bench;

// Argument 0: default settings (no slot active); 1: all six bands and both
// cuts active; 2: the same with a design change before every block, so a
// crossfade runs and both banks filter.
void eqStereoBlocks (benchmark::State& state)
{
    lathewise::ParameterState settings;
    if (state.range (0) > 0)
    {
        const float frequencies[] = {60.0f, 200.0f, 700.0f, 2500.0f, 6000.0f, 12000.0f};
        for (size_t b = 0; b < 6; ++b)
            settings.eq[b] = {true, frequencies[b], 3.0f, 1.0f, static_cast<int> (lathewise::EqFilterType::Peak)};
        settings.lowCut = settings.hiCut = true;
    }
    auto alternate = settings;
    alternate.eq[2].gainDb = -3.0f;
    const bool crossfade = state.range (0) == 2;

    lathewise::EqProcessor stage;
    stage.prepare (kSampleRate, kBlockSize);
    stage.update (settings.eq, settings.lowCut, settings.hiCut);

    runStereoBlocksSwitching (state, stage, crossfade,
                              [&] (bool flip)
                              {
                                  const auto& next = flip ? alternate : settings;
                                  stage.update (next.eq, next.lowCut, next.hiCut);
                              });
}
} // namespace

BENCHMARK (eqStereoBlocks)->Arg (0)->Arg (1)->Arg (2);
