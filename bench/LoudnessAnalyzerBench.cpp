// Whole-song analysis speed: LoudnessAnalyzer::analyze against libebur128 with
// integrated loudness, loudness range, sample peak and true peak enabled, on
// the same three minutes of stereo 44.1 kHz programme in the same run.
#include "metering/LoudnessAnalyzer.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
// 7,938,000 frames per channel.
constexpr int kFrames = static_cast<int> (kRate * 180.0);

/** Three minutes of programme: partials and noise under a verse/chorus level envelope. */
const juce::AudioBuffer<float>& programme()
{
    // Built on the first call and then shared, so both benchmarks measure identical samples. Both
    // fetch it before their timed loops, which keeps the synthesis out of the results.
    static const juce::AudioBuffer<float> buffer = []
    {
        juce::AudioBuffer<float> b (2, kFrames);
        // The fixed seed repeats the same noise from run to run, keeping the reported levels
        // comparable.
        juce::Random random (1234);
        double noise[2] = {0.0, 0.0};
        for (int n = 0; n < kFrames; ++n)
        {
            const double t = n / kRate;
            // Each 30-second cycle has 15 s at -24 dB, then 15 s at -10 dB; t = 40 s falls 10 s
            // into the second cycle and is quiet. The mean power sits about 2.8 dB below the loud
            // part, so the quiet part falls under the integrated loudness gate 10 dB below that
            // mean, yet stays above the loudness range's 20 dB gate.
            const double levelDb = std::fmod (t, 30.0) < 15.0 ? -24.0 : -10.0;
            const double gain = std::pow (10.0, levelDb / 20.0);
            for (int ch = 0; ch < 2; ++ch)
            {
                // One-pole low-pass with separate state per channel. The weights add up to 1, so
                // the noise stays within -1 to 1.
                noise[ch] = 0.6 * noise[ch] + 0.4 * (2.0 * random.nextDouble() - 1.0);
                const double tone = std::sin (2.0 * std::numbers::pi * (110.0 + ch) * t)
                                    + 0.5 * std::sin (2.0 * std::numbers::pi * 1760.0 * t);
                // The tone reaches at most 1.5, so the mix is bounded by 1.25 times the gain,
                // about 0.4 in the loud part, and cannot clip.
                b.setSample (ch, n, static_cast<float> (gain * (0.5 * tone + 0.5 * noise[ch])));
            }
        }
        return b;
    }();
    return buffer;
}

// Call after the timed loop, when the iteration count is final. Ten passes in 2 s are 1800 s of
// audio, or 900 x realtime.
void setRates (benchmark::State& state)
{
    const auto frames = static_cast<double> (kFrames) * static_cast<double> (state.iterations());
    state.counters["frames/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter (frames / kRate, benchmark::Counter::kIsRate);
}

void BM_LoudnessAnalyzer (benchmark::State& state)
{
    const auto& buffer = programme();
    lathewise::LoudnessAnalyzer::Result result;
    for (auto _ : state)
    {
        result = lathewise::LoudnessAnalyzer::analyze (buffer, kRate, nullptr);
        benchmark::DoNotOptimize (result);
    }
    setRates (state);
    state.counters["lufs"] = result.lufs;
    state.counters["dBTP"] = result.truePeak;
}

void BM_Libebur128 (benchmark::State& state)
{
    const auto& buffer = programme();
    // libebur128 takes interleaved frames; interleaving is not charged to it.
    std::vector<float> interleaved (2 * static_cast<size_t> (kFrames));
    for (int n = 0; n < kFrames; ++n)
    {
        interleaved[2 * static_cast<size_t> (n)] = buffer.getSample (0, n);
        interleaved[2 * static_cast<size_t> (n) + 1] = buffer.getSample (1, n);
    }
    const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK;
    double lufs = 0.0, truePeak = 0.0;
    for (auto _ : state)
    {
        // The state accumulates everything fed to it, so each pass needs a fresh one; its setup
        // and release count towards the time.
        ebur128_state* st = ebur128_init (2, static_cast<unsigned long> (kRate), mode);
        // Fed in the same 16384-frame blocks the analyzer uses.
        for (int start = 0; start < kFrames; start += 16384)
        {
            // 484 full blocks leave a last one of 8144 frames.
            const int count = std::min (16384, kFrames - start);
            ebur128_add_frames_float (st, interleaved.data() + 2 * static_cast<size_t> (start),
                                      static_cast<size_t> (count));
        }
        double range = 0.0, samplePeak = 0.0, left = 0.0, right = 0.0;
        ebur128_loudness_global (st, &lufs);
        ebur128_loudness_range (st, &range);
        ebur128_sample_peak (st, 0, &samplePeak);
        ebur128_true_peak (st, 0, &left);
        ebur128_true_peak (st, 1, &right);
        truePeak = std::max (left, right);
        benchmark::DoNotOptimize (range);
        benchmark::DoNotOptimize (samplePeak);
        ebur128_destroy (&st);
    }
    setRates (state);
    state.counters["lufs"] = lufs;
    // libebur128 returns a linear peak, converted here to match the analyzer's dBTP counter.
    state.counters["dBTP"] = 20.0 * std::log10 (truePeak);
}
} // namespace

BENCHMARK (BM_LoudnessAnalyzer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Libebur128)->Unit (benchmark::kMillisecond);
