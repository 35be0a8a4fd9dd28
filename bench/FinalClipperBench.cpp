#include "StageBench.h"
#include "dsp/FinalClipper.h"

namespace
{
using namespace lathewise::bench;

// 6 dB of drive, in the mode given by the argument. All four curve paths run
// in every mode, so the cost hardly depends on it.
void finalClipperStereoBlocks (benchmark::State& state)
{
    lathewise::FinalClipper stage;
    stage.setMode (static_cast<lathewise::FinalCharacter> (state.range (0)));
    stage.setDriveDb (6.0f);
    stage.prepare (kSampleRate);
    runStereoBlocks (state, stage);
}

// The offline render's way: settings fixed, only the mode's own path runs.
void finalClipperOfflineStereoBlocks (benchmark::State& state)
{
    lathewise::FinalClipper stage;
    stage.setMode (static_cast<lathewise::FinalCharacter> (state.range (0)));
    stage.setDriveDb (6.0f);
    stage.prepare (kSampleRate);
    stage.setSkipResting (true);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (finalClipperStereoBlocks)->Arg (0)->Arg (2);
BENCHMARK (finalClipperOfflineStereoBlocks)->Arg (1)->Arg (3)->Arg (4);
