#include "render/OfflineRenderer.h"
#include "settings/PresetManager.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace lathewise;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kProgrammeSec = 180.0;

/** Three minutes of stereo programme: a kick every half second, a bass line, a
    chord, hi-hat noise and a slow level swell, with peaks near -1 dBFS. */
const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> buffer = []
    {
        const int frames = static_cast<int> (kProgrammeSec * kRate);
        juce::AudioBuffer<float> b (2, frames);
        juce::Random random (1234);
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        const int beat = static_cast<int> (0.5 * kRate);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / kRate;
            const int inBeat = i % beat;
            const double kickEnv = std::exp (-inBeat / (0.06 * kRate));
            const double kick = 0.45 * kickEnv * std::sin (twoPi * (50.0 + 90.0 * kickEnv) * inBeat / kRate);
            const double bass = 0.18 * std::sin (twoPi * 55.0 * t);
            const double chord =
                0.07 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
            const double hat = ((inBeat + beat / 2) % beat) < 2000 ? 0.05 * (2.0 * random.nextDouble() - 1.0) : 0.0;
            const double swell = 0.75 + 0.25 * std::sin (twoPi * t / 20.0);
            b.setSample (0, i, static_cast<float> (swell * (kick + bass + chord + hat)));
            b.setSample (1, i, static_cast<float> (swell * (kick + bass + 0.9 * chord - hat)));
        }
        return b;
    }();
    return buffer;
}

void renderThreeMinutes (benchmark::State& state, const ParameterState& settings)
{
    const auto& source = programme();
    juce::AudioBuffer<float> output;
    for (auto _ : state)
    {
        OfflineRenderer::RenderStats stats;
        const bool ok = OfflineRenderer::renderToBuffer (source, kRate, settings, output, stats, {}, {});
        benchmark::DoNotOptimize (ok);
        if (! ok)
            state.SkipWithError ("render failed");
    }
    const auto frames = static_cast<double> (source.getNumSamples()) * static_cast<double> (state.iterations());
    state.counters["samples/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter (frames / kRate, benchmark::Counter::kIsRate);
}

void BM_RenderDefaults (benchmark::State& state)
{
    renderThreeMinutes (state, ParameterState{});
}

void BM_RenderEdmLoud (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lathewise-bench-presets", "");
    ParameterState settings;
    {
        const PresetManager presets (folder);
        if (! presets.loadPreset ("GENRE / EDM + Loud", settings))
            state.SkipWithError ("preset missing");
    }
    folder.deleteRecursively();
    renderThreeMinutes (state, settings);
}
} // namespace

BENCHMARK (BM_RenderDefaults)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_RenderEdmLoud)->Unit (benchmark::kSecond)->Iterations (1);
