#include "dsp/EqProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 2048;
constexpr int kSourceFrames = 16 * kBlockSize;

juce::AudioBuffer<float> makeSource ()
{
    juce::AudioBuffer<float> source (2, kSourceFrames);
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-0.7f, 0.7f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kSourceFrames; ++i)
            source.setSample (ch, i, uniform (engine));
    return source;
}

// Stereo 44.1 kHz in blocks of 2048. Argument 0: default settings (no slot
// active); 1: all six bands and both cuts active; 2: the same with a design
// change before every block, so a crossfade runs and both banks filter.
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
    stage.update (settings, settings.lowCut, settings.hiCut);

    const auto source = makeSource ();
    juce::AudioBuffer<float> block (2, kBlockSize);
    int offset = 0;
    bool flip = false;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, kBlockSize);
        offset = (offset + kBlockSize) % kSourceFrames;
        if (crossfade)
        {
            flip = !flip;
            const auto& next = flip ? alternate : settings;
            stage.update (next, next.lowCut, next.hiCut);
        }
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto frames = static_cast<double> (state.iterations ()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (eqStereoBlocks)->Arg (0)->Arg (1)->Arg (2);
