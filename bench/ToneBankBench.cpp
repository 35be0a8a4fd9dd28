#include "dsp/ToneBank.h"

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

// Stereo 44.1 kHz in blocks of 2048. Argument 0: neutral controls (the stage
// returns at once); 1: all four bands shaping; 2: the same with a change
// before every block, so both banks run through a crossfade.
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
            stage.updateToneCoeffs (flip ? alternate : settings);
        }
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto frames = static_cast<double> (state.iterations ()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (toneBankStereoBlocks)->Arg (0)->Arg (1)->Arg (2);
