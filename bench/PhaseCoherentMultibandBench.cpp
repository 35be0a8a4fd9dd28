#include "dsp/PhaseCoherentMultiband.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 2048;

// Stereo 44.1 kHz in blocks of 2048. The argument is the amount in percent:
// 0 is the pure delay (convolutions and envelopes still run), 100 compresses
// loud noise, so every band gain is evaluated on every sample.
void multibandStereoBlocks (benchmark::State& state)
{
    lathewise::PhaseCoherentMultiband stage;
    stage.setAmount (static_cast<float> (state.range (0)) / 100.0f);
    stage.prepare (kSampleRate, kBlockSize);

    juce::AudioBuffer<float> source (2, kBlockSize);
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-0.9f, 0.9f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBlockSize; ++i)
            source.setSample (ch, i, uniform (engine));
    juce::AudioBuffer<float> block (2, kBlockSize);

    for (auto _ : state)
    {
        block.makeCopyOf (source, true);
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto frames = static_cast<double> (state.iterations ()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (multibandStereoBlocks)->Arg (0)->Arg (100);
