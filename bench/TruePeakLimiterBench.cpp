// True-peak limiter throughput on hot stereo noise (constant limiting) and on
// quiet noise (no reduction), in the chain's 2048-frame blocks.
#include "dsp/TruePeakLimiter.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kBlockFrames = 2048;

void BM_TruePeakLimiter (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const auto amplitude = static_cast<float> (state.range (1)) / 100.0f;
    juce::AudioBuffer<float> source (2, kBlockFrames * 16);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    lathewise::TruePeakLimiter limiter;
    limiter.setCeilingDbTP (-1.0f);
    limiter.prepare (rate, 2, kBlockFrames);
    juce::AudioBuffer<float> block (2, kBlockFrames);
    int offset = 0;
    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, kBlockFrames);
        limiter.process (block);
        benchmark::ClobberMemory();
        offset = (offset + kBlockFrames) % source.getNumSamples();
    }
    const auto frames = static_cast<double> (kBlockFrames) * static_cast<double> (state.iterations());
    state.counters["frames/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}
} // namespace

// Arguments: sample rate, noise peak in percent of full scale.
BENCHMARK (BM_TruePeakLimiter)->Args ({44100, 400})->Args ({44100, 10})->Args ({96000, 400});
