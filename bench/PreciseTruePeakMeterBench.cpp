// The precise true-peak meter against the streaming loudness meter on the same
// stereo 48 kHz noise, in the renderer's 2048-frame blocks. The third benchmark
// times both on every buffer and reports the precise meter's time as a
// multiple of the streaming meter's.
#include "metering/PreciseTruePeakMeter.h"
#include "metering/StreamingMeterProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlockFrames = 2048;
// 131,072 frames, about 2.7 s. The block loops always step by full blocks, so the source length
// must remain a multiple of kBlockFrames.
constexpr int kBlocks = 64;

const juce::AudioBuffer<float>& source()
{
    static const juce::AudioBuffer<float> noise = []
    {
        juce::AudioBuffer<float> b (2, kBlockFrames * kBlocks);
        // A fixed seed gives the same noise on every run.
        std::mt19937 engine (11);
        std::uniform_real_distribution<float> uniform (-0.9f, 0.9f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, uniform (engine));
        return b;
    }();
    return noise;
}

void runPrecise (lathewise::PreciseTruePeakMeter& meter, const juce::AudioBuffer<float>& audio)
{
    for (int start = 0; start < audio.getNumSamples(); start += kBlockFrames)
    {
        // A view onto the source at this offset, without copying samples. The constructor takes
        // non-const channel pointers, hence the cast; the view itself is const and must not be
        // written through.
        const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start,
                                              kBlockFrames);
        meter.process (block);
    }
    // Reading the result and handing it to DoNotOptimize keeps the compiler from discarding the
    // measurement as unused.
    benchmark::DoNotOptimize (meter.getMaxTruePeakDb());
}

void runStreaming (lathewise::StreamingMeterProcessor& meter, const juce::AudioBuffer<float>& audio)
{
    for (int start = 0; start < audio.getNumSamples(); start += kBlockFrames)
        meter.process (audio.getReadPointer (0, start), audio.getReadPointer (1, start), kBlockFrames, 0);
    benchmark::DoNotOptimize (meter.snapshot (0.0f, false).truePeakDb[0]);
}

// Call after the timed loop. One pass in 10 ms is about 273 times real time.
void reportFrames (benchmark::State& state)
{
    const auto frames = static_cast<double> (state.iterations()) * source().getNumSamples();
    state.SetItemsProcessed (static_cast<int64_t> (frames));
    state.counters["xRealTime"] = benchmark::Counter (frames / kRate, benchmark::Counter::kIsRate);
}

void BM_PreciseTruePeakMeter (benchmark::State& state)
{
    lathewise::PreciseTruePeakMeter meter;
    // Prepared once, outside the loop: the meter is not reset between passes, so its state carries
    // on from one to the next.
    meter.prepare (2);
    for (auto _ : state)
        runPrecise (meter, source());
    reportFrames (state);
}

void BM_StreamingMeterProcessor (benchmark::State& state)
{
    lathewise::StreamingMeterProcessor meter;
    meter.prepare (kRate);
    for (auto _ : state)
        runStreaming (meter, source());
    reportFrames (state);
}

void BM_PreciseOverStreaming (benchmark::State& state)
{
    lathewise::PreciseTruePeakMeter precise;
    precise.prepare (2);
    lathewise::StreamingMeterProcessor streaming;
    streaming.prepare (kRate);
    using Clock = std::chrono::steady_clock;
    Clock::duration preciseTime{}, streamingTime{};
    // Running both meters in every iteration exposes them to the same changes in machine speed,
    // which largely cancel in the ratio.
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        runPrecise (precise, source());
        // Ends the first interval and starts the second, so no time falls between them.
        const auto t1 = Clock::now();
        runStreaming (streaming, source());
        preciseTime += t1 - t0;
        streamingTime += Clock::now() - t1;
    }
    // A plain counter without the rate flag, so it is not divided by run time: totals of 30 ms and
    // 10 ms give 3.
    state.counters["precise/streaming"] =
        std::chrono::duration<double> (preciseTime).count() / std::chrono::duration<double> (streamingTime).count();
}
} // namespace

BENCHMARK (BM_PreciseTruePeakMeter);
BENCHMARK (BM_StreamingMeterProcessor);
// The time reported for this one covers both meters together; the counter holds the comparison.
BENCHMARK (BM_PreciseOverStreaming);
