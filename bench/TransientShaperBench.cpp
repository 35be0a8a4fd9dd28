#include "dsp/TransientShaper.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 2048;
constexpr int kSourceFrames = 16 * kBlockSize;

juce::AudioBuffer<float> makeSource()
{
    juce::AudioBuffer<float> source (2, kSourceFrames);
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-0.7f, 0.7f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSourceFrames; ++i)
            source.setSample (ch, i, uniform (engine));
    return source;
}

// Stereo 44.1 kHz noise in blocks of 2048; each block is copied fresh from
// the source so the stage always sees the same kind of signal.
template <typename Stage> void runStereoBlocks (benchmark::State& state, Stage& stage)
{
    const auto source = makeSource();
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

    const auto frames = static_cast<double> (state.iterations()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}

void transientShaperStereoBlocks (benchmark::State& state)
{
    lathewise::TransientShaper stage;
    stage.prepare (kSampleRate);
    stage.setAmount (0.7f);
    runStereoBlocks (state, stage);
}
} // namespace

BENCHMARK (transientShaperStereoBlocks);
