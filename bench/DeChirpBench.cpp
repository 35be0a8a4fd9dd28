#include "StageBench.h"
#include "dsp/DeChirp.h"

#include <cmath>

namespace
{
using namespace lathewise::bench;

// Amount 1. Argument 0: quiet noise alone (analysis only, every notch idle);
// argument 4: the noise with four whistles, so all four notches filter every
// sample.
void deChirpStereoBlocks (benchmark::State& state)
{
    lathewise::DeChirp stage;
    stage.prepare (kSampleRate);
    stage.setAmount (1.0f);

    // Whistles are summed in double onto the float noise before rounding once.
    auto source = makeNoiseSource (0.05f);
    const double whistlesHz[] = {9000.0, 11500.0, 14000.0, 17000.0};
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSourceFrames; ++i)
        {
            double x = source.getSample (ch, i);
            for (int w = 0; w < state.range (0); ++w)
                x += 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * whistlesHz[w] * i / kSampleRate);
            source.setSample (ch, i, static_cast<float> (x));
        }
    runStereoBlocks (state, stage, source);
}
} // namespace

BENCHMARK (deChirpStereoBlocks)->Arg (0)->Arg (4);
