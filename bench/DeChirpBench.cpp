#include "dsp/DeChirp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 2048;
constexpr int kSourceFrames = 16 * kBlockSize;

// Stereo 44.1 kHz in blocks of 2048 at amount 1. Argument 0: noise alone
// (analysis only, every notch idle); argument 4: noise with four whistles,
// so all four notches filter every sample.
void deChirpStereoBlocks (benchmark::State& state)
{
    lathewise::DeChirp stage;
    stage.prepare (kSampleRate);
    stage.setAmount (1.0f);

    juce::AudioBuffer<float> source (2, kSourceFrames);
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-0.05f, 0.05f);
    const double whistlesHz[] = {9000.0, 11500.0, 14000.0, 17000.0};
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSourceFrames; ++i)
        {
            double x = uniform (engine);
            for (int w = 0; w < state.range (0); ++w)
                x += 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * whistlesHz[w] * i / kSampleRate);
            source.setSample (ch, i, static_cast<float> (x));
        }
    juce::AudioBuffer<float> block (2, kBlockSize);

    int offset = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, kBlockSize);
        offset = (offset + kBlockSize) % kSourceFrames;
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto frames = static_cast<double> (state.iterations ()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (deChirpStereoBlocks)->Arg (0)->Arg (4);
