#pragma once

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

// Shared by the per-stage benchmarks: every stage is timed on stereo 44.1 kHz
// audio in blocks of 2048, and reports frames processed and multiples of real
// time, so the figures of different stages can be read side by side.
namespace lathewise::bench
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 2048;
constexpr int kSourceFrames = 16 * kBlockSize;

// Stereo uniform noise in -peak..peak from a fixed seed, so every run of a
// benchmark sees the same signal.
inline juce::AudioBuffer<float> makeNoiseSource (float peak = 0.7f, int frames = kSourceFrames)
{
    juce::AudioBuffer<float> source (2, frames);
    std::mt19937 engine (1);
    std::uniform_real_distribution<float> uniform (-peak, peak);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            source.setSample (ch, i, uniform (engine));
    return source;
}

// Times stage.process on successive blocks copied fresh from the source (which
// wraps around), so the stage always sees the same kind of signal.
// beforeBlock runs inside the timed loop ahead of every block, for benchmarks
// that change settings as they go.
template <typename Stage, typename BeforeBlock>
void runStereoBlocks (benchmark::State& state, Stage& stage, const juce::AudioBuffer<float>& source,
                      BeforeBlock&& beforeBlock)
{
    const int sourceFrames = source.getNumSamples();
    juce::AudioBuffer<float> block (2, kBlockSize);
    int offset = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, kBlockSize);
        offset = (offset + kBlockSize) % sourceFrames;
        beforeBlock();
        stage.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    const auto frames = static_cast<double> (state.iterations()) * kBlockSize;
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
}

template <typename Stage>
void runStereoBlocks (benchmark::State& state, Stage& stage, const juce::AudioBuffer<float>& source)
{
    runStereoBlocks (state, stage, source, [] {});
}

// Noise through the stage; with switching on, apply (flip) runs before every
// block with flip alternating, so the stage crossfades between two settings.
template <typename Stage, typename Apply>
void runStereoBlocksSwitching (benchmark::State& state, Stage& stage, bool switching, Apply&& apply)
{
    bool flip = false;
    runStereoBlocks (state, stage, makeNoiseSource(),
                     [&]
                     {
                         if (! switching)
                             return;
                         flip = ! flip;
                         apply (flip);
                     });
}

template <typename Stage> void runStereoBlocks (benchmark::State& state, Stage& stage)
{
    runStereoBlocks (state, stage, makeNoiseSource());
}
} // namespace lathewise::bench
