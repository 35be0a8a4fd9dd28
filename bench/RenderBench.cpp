/*
 * Measures the offline renderer end to end on one synthetic stereo programme, which is built once
 * per process and only read afterwards. The plain render benchmarks share one timed loop and
 * differ in their settings and in whether the block pipeline may use threads. That choice is a
 * process-wide switch, so the single-threaded wrapper has to set it back after its run. The export
 * benchmark keeps its own stopwatch sums and reports ratios between them as counters.
 */
#include "core/BlockPipeline.h"
#include "render/OfflineRenderer.h"
#include "settings/PresetManager.h"

#include "ProgrammeSignals.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace lathewise;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kProgrammeSec = 180.0;

/** Three minutes of music-like stereo programme with peaks at -1 dBFS. */
const juce::AudioBuffer<float>& programme()
{
    // Built on the first call, which each benchmark makes before its timed loop, so generating the
    // signal is never counted.
    static const juce::AudioBuffer<float> buffer = test::makeBeatProgramme (kRate, kProgrammeSec, -1.0, 1234);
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
    // For 180 s at 44100 Hz one iteration counts 7,938,000 frames. Divided by the rate that is 180
    // s of audio, so 6 measured seconds would read as 30 times real time.
    const auto frames = static_cast<double> (source.getNumSamples()) * static_cast<double> (state.iterations());
    state.counters["samples/s"] = benchmark::Counter (frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter (frames / kRate, benchmark::Counter::kIsRate);
}

void BM_RenderDefaults (benchmark::State& state)
{
    renderThreeMinutes (state, ParameterState{});
}

ParameterState builtInPreset (benchmark::State& state, const char* name)
{
    // A name not yet in use keeps existing presets out of the run and makes the recursive delete
    // below hit only this benchmark's folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lathewise-bench-presets", "");
    ParameterState settings;
    {
        // The inner scope ends the manager's life before its folder is deleted.
        const PresetManager presets (folder);
        if (! presets.loadPreset (name, settings))
            state.SkipWithError ("preset missing");
    }
    folder.deleteRecursively();
    return settings;
}

void BM_RenderEdmLoud (benchmark::State& state)
{
    renderThreeMinutes (state, builtInPreset (state, "GENRE / EDM + Loud"));
}

/** The same passes on the caller's thread alone, so the chain's own cost can be
    compared with a build that had no block pipeline. */
template <void (*Bench) (benchmark::State&)> void onOneThread (benchmark::State& state)
{
    BlockPipeline::setThreaded (false);
    Bench (state);
    // Benchmarks that run later in the same process expect threading to be on.
    BlockPipeline::setThreaded (true);
}

template <typename Work> double secondsOf (Work&& work)
{
    // A steady clock cannot jump when the system time is adjusted.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** What loudness matching adds to an export: one full pass through the chain
    (renderToBuffer), the 24-bit WAV export without matching and the export with
    it. "matched/unmatched" compares the two exports (writing and verifying the
    file cost the same in both); "matching/pass" is the matched export's render
    work, (matched - unmatched + pass), as a multiple of one full pass. */
void BM_MatchedExport (benchmark::State& state)
{
    const char* const names[] = {"Punchy Streaming Master", "Warm Tape Master", "GENRE / EDM + Loud"};
    auto settings = builtInPreset (state, names[state.range (0)]);
    // Matching is off for the bare pass, and each export sets the flag again on its own copy.
    settings.normalizeActive = false;
    const auto& source = programme();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lathewise-bench-export", "");
    folder.createDirectory();

    double pass = 0.0, unmatched = 0.0, matched = 0.0;
    for (auto _ : state)
    {
        juce::AudioBuffer<float> output;
        OfflineRenderer::RenderStats stats;
        pass += secondsOf ([&] { OfflineRenderer::renderToBuffer (source, kRate, settings, output, stats, {}, {}); });
        // Releases the rendered programme so that it does not occupy memory during the exports.
        output.setSize (0, 0);
        for (const bool matching : {false, true})
        {
            auto exportSettings = settings;
            exportSettings.normalizeActive = matching;
            OfflineRenderer::Options options;
            options.outputFile = folder.getChildFile (matching ? "matched.wav" : "unmatched.wav");
            // The second iteration would otherwise find the first one's file; deleting it here
            // also stays outside the stopwatch.
            options.outputFile.deleteFile();
            juce::String error;
            const auto seconds = secondsOf (
                [&]
                {
                    if (! OfflineRenderer::render (source, kRate, "programme.wav", exportSettings, options, error, {},
                                                   {}))
                        state.SkipWithError (error.toRawUTF8());
                });
            (matching ? matched : unmatched) += seconds;
        }
    }
    folder.deleteRecursively();
    state.SetLabel (names[state.range (0)]);
    state.counters["pass s"] = pass / static_cast<double> (state.iterations());
    state.counters["matched/unmatched"] = matched / unmatched;
    // Sums over all iterations serve as well as averages, since the count cancels out. With pass
    // 10 s, unmatched 12 s and matched 19 s this gives (19 - 12 + 10) / 10 = 1.7 passes.
    state.counters["matching/pass"] = (matched - unmatched + pass) / pass;
}
} // namespace

BENCHMARK (BM_RenderDefaults)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_RenderEdmLoud)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (onOneThread<BM_RenderDefaults>)
    ->Name ("BM_RenderDefaults/oneThread")
    ->Unit (benchmark::kSecond)
    ->Iterations (1);
BENCHMARK (onOneThread<BM_RenderEdmLoud>)
    ->Name ("BM_RenderEdmLoud/oneThread")
    ->Unit (benchmark::kSecond)
    ->Iterations (1);
// The range must cover exactly the indices of the preset name array, here 0 to 2.
BENCHMARK (BM_MatchedExport)->DenseRange (0, 2)->Unit (benchmark::kSecond)->Iterations (2);
