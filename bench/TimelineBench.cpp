// What the timeline costs a render: the same matched 24-bit WAV export with
// and without it (ExportOptions::readTimeline; the source read beside the
// render, the master's tone and points in its verification), in pairs of
// alternating order, as ratios of the wall time and of the process's CPU time.
// And what it costs an analysis: the timeline analysis against the plain one.
// Run it under taskset -c 0,1 for the two cores of the CI machine.
#include "core/BlockPipeline.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/HopTruePeaks.h"
#include "metering/PreciseTruePeakMeter.h"
#include "metering/StreamingMeterProcessor.h"
#include "metering/TimelineAnalyzer.h"
#include "metering/ToneAnalyzer.h"
#include "render/OfflineRenderer.h"
#include "settings/PresetManager.h"

#include "ProgrammeSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

using namespace lathewise;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kProgrammeSec = 240.0;
constexpr int kPairs = 10;

const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> buffer = test::makeBeatProgramme (kRate, kProgrammeSec, -1.0, 77);
    return buffer;
}

double processSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

struct Cost
{
    double wall = 0.0, cpu = 0.0;
};

template <typename Work> Cost costOf (Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    work();
    return {std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(),
            processSeconds() - cpuStart};
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Pairs of the two works in alternating order; the medians' ratios, second over first. */
template <typename First, typename Second> void compare (benchmark::State& state, First&& first, Second&& second)
{
    std::vector<double> wallRatios, cpuRatios, firstWalls;
    for (auto _ : state)
        for (int pair = 0; pair < kPairs; ++pair)
        {
            Cost a, b;
            if (pair % 2 == 0)
            {
                a = costOf (first);
                b = costOf (second);
            }
            else
            {
                b = costOf (second);
                a = costOf (first);
            }
            wallRatios.push_back (b.wall / a.wall);
            cpuRatios.push_back (b.cpu / a.cpu);
            firstWalls.push_back (a.wall);
        }
    state.counters["without s"] = median (firstWalls);
    state.counters["wall with/without"] = median (wallRatios);
    state.counters["cpu with/without"] = median (cpuRatios);
}

ParameterState settingsOf (benchmark::State& state, const char* preset)
{
    ParameterState settings;
    if (preset != nullptr)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("lathewise-bench-presets", "");
        {
            const PresetManager presets (folder);
            if (! presets.loadPreset (preset, settings))
                state.SkipWithError ("preset missing");
        }
        folder.deleteRecursively();
    }
    settings.normalizeActive = true;
    return settings;
}

void BM_RenderTimeline (benchmark::State& state)
{
    const char* const presets[] = {nullptr, "Punchy Streaming Master", "GENRE / EDM + Loud"};
    const auto settings = settingsOf (state, presets[state.range (0)]);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lathewise-bench-timeline", "");
    folder.createDirectory();
    int job = 0;
    const auto render = [&] (bool timeline)
    {
        return [&, timeline]
        {
            OfflineRenderer::Options options;
            options.outputFile = folder.getChildFile ("master-" + juce::String (job++) + ".wav");
            options.readTimeline = timeline;
            juce::String error;
            if (! OfflineRenderer::render (programme(), kRate, "programme.wav", settings, options, error, {}, {}))
                state.SkipWithError (error.toRawUTF8());
            options.outputFile.deleteFile();
            OfflineRenderer::reportFileFor (options.outputFile).deleteFile();
        };
    };
    compare (state, render (false), render (true));
    folder.deleteRecursively();
    state.SetLabel (presets[state.range (0)] != nullptr ? presets[state.range (0)] : "default settings");
}

void BM_AnalyzeTimeline (benchmark::State& state)
{
    const auto& buffer = programme();
    const auto grid = TimelineGrid::forSong (buffer.getNumSamples(), kRate);
    compare (
        state, [&] { benchmark::DoNotOptimize (LoudnessAnalyzer::analyze (buffer, kRate, nullptr)); },
        [&]
        {
            benchmark::DoNotOptimize (
                TimelineAnalyzer::analyze (buffer, kRate, grid, nullptr, true, BlockPipeline::isThreaded()));
        });
}

/** The source's timeline as a render reads it (one thread, no 4x peak), and
    each of its three meters alone; the precise meter on every sample beside. */
void BM_SourceTimelineParts (benchmark::State& state)
{
    const auto& buffer = programme();
    const auto grid = TimelineGrid::forSong (buffer.getNumSamples(), kRate);
    const auto hop = grid.hopFramesAt (kRate);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (1);
    const int total = buffer.getNumSamples();
    const auto inBlocks = [total] (auto&& measure)
    {
        for (int at = 0; at < total; at += 8192)
            measure (at, std::min (8192, total - at));
    };
    for (auto _ : state)
        switch (state.range (0))
        {
        case 0:
        {
            TimelineAnalyzer analyzer (buffer, kRate, grid, false);
            analyzer.measure (nullptr);
            benchmark::DoNotOptimize (analyzer.finish());
            break;
        }
        case 1:
        {
            StreamingMeterProcessor loudness;
            loudness.prepare (kRate);
            loudness.setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTimeline);
            loudness.setTimeline (hop, grid.points);
            inBlocks ([&] (int at, int count) { loudness.process (left + at, right + at, count, 1); });
            loudness.finishTimeline();
            benchmark::DoNotOptimize (loudness.getTimelineShortTermLufs());
            break;
        }
        case 2:
        {
            ToneAnalyzer tone;
            tone.prepare (kRate, total);
            inBlocks ([&] (int at, int count) { tone.process (left + at, right + at, count); });
            benchmark::DoNotOptimize (tone.finish (-14.0f));
            break;
        }
        case 3:
        {
            HopTruePeaks peaks ({left, right}, total, hop, grid.points);
            peaks.measureUpTo (total);
            benchmark::DoNotOptimize (peaks.getHopPeaksDb());
            break;
        }
        default:
        {
            PreciseTruePeakMeter peaks;
            peaks.prepare (2);
            peaks.setHops (hop, grid.points);
            inBlocks (
                [&] (int at, int count)
                {
                    float* channels[] = {const_cast<float*> (left + at), const_cast<float*> (right + at)};
                    peaks.process (juce::AudioBuffer<float> (channels, 2, count));
                });
            peaks.flush();
            benchmark::DoNotOptimize (peaks.getHopPeaksDb());
            break;
        }
        }
    // Seconds of audio measured per second: the real-time factor.
    state.counters["x real time"] =
        benchmark::Counter (kProgrammeSec * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    const char* const labels[] = {"whole", "loudness", "tone", "peaks near the largest samples",
                                  "precise peaks of every sample"};
    state.SetLabel (labels[state.range (0)]);
}
} // namespace

BENCHMARK (BM_RenderTimeline)->DenseRange (0, 2)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (BM_SourceTimelineParts)->DenseRange (0, 4)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_AnalyzeTimeline)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
