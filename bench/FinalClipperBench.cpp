#include "dsp/FinalClipper.h"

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

// Stereo 44.1 kHz in blocks of 2048 with 6 dB of drive, in the mode given by
// the argument. All four curve paths run in every mode, so the cost hardly
// depends on it.
void finalClipperStereoBlocks (benchmark::State& state)
{
    lathewise::FinalClipper stage;
    stage.setMode (static_cast<lathewise::FinalCharacter> (state.range (0)));
    stage.setDriveDb (6.0f);
    stage.prepare (kSampleRate);

    const auto source = makeSource ();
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

BENCHMARK (finalClipperStereoBlocks)->Arg (0)->Arg (2);
