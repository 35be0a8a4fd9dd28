#include "TimelineAnalyzer.h"

#include "LoudnessAnalyzer.h"
#include "HopTruePeaks.h"
#include "SideBySideMeasurement.h"
#include "StreamingMeterProcessor.h"
#include "ToneAnalyzer.h"

#include "core/BlockPipeline.h"

#include <algorithm>
#include <limits>

namespace lathewise
{
namespace
{
constexpr unsigned long long kGeneration = 1;

const float* leftOf (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getReadPointer (0);
}

const float* rightOf (const juce::AudioBuffer<float>& buffer)
{
    return buffer.getReadPointer (std::min (buffer.getNumChannels(), 2) - 1);
}
} // namespace

/** The readings of the song: the loudness and the tone on one side, the
    analysis' 4x peaks (a meter of their own, as LoudnessAnalyzer measures
    them beside the loudness) on the other, and the precise peaks of the
    timeline's points shared out between them. */
struct TimelineAnalyzer::Meters
{
    StreamingMeterProcessor loudness;
    ToneAnalyzer tone;
    std::unique_ptr<StreamingMeterProcessor> truePeaks; // when the analysis reads them
    HopTruePeaks peaks;
    const float* const songStart;

    Meters (const float* left, const float* right, double sampleRate, int frames, const TimelineGrid& grid,
            bool withTruePeak)
        : peaks ({left, right}, frames, grid.hopFramesAt (sampleRate), grid.points), songStart (left)
    {
        loudness.prepare (sampleRate);
        loudness.setReadings (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTimeline);
        loudness.setTimeline (grid.hopFramesAt (sampleRate), grid.points);
        tone.prepare (sampleRate, frames);
        if (withTruePeak)
        {
            truePeaks = std::make_unique<StreamingMeterProcessor>();
            truePeaks->prepare (sampleRate);
            truePeaks->setReadings (StreamingMeterProcessor::kTruePeak);
        }
    }

    /** Each side goes on to meter the points' peaks of the hops that end
        within its block (the song's left channel, which the block starts
        at, places it), as a worker of its own: the hops go to whichever side
        has time, which keeps the sides even however much of a song the
        peaks meter. */
    void measureLoudnessAndTone (const float* left, const float* right, int count)
    {
        loudness.process (left, right, count, kGeneration);
        tone.process (left, right, count);
        peaks.measureUpTo ((left - songStart) + count, 0);
    }

    void measurePeaks (const float* left, const float* right, int count)
    {
        if (truePeaks != nullptr)
            truePeaks->process (left, right, count, kGeneration);
        peaks.measureUpTo ((left - songStart) + count, 1);
    }

    Reading finish()
    {
        loudness.finishTimeline();
        peaks.measureUpTo (std::numeric_limits<int64_t>::max());
        Reading reading;
        reading.analysis = LoudnessAnalyzer::resultOf (loudness.snapshot (0.0f, false));
        if (truePeaks != nullptr)
        {
            const auto peakReading = LoudnessAnalyzer::resultOf (truePeaks->snapshot (0.0f, false));
            reading.analysis.truePeak = peakReading.truePeak;
            reading.analysis.samplePeak = peakReading.samplePeak;
        }
        reading.stream.integratedLufs = reading.analysis.lufs;
        reading.stream.shortTermLufs = loudness.getTimelineShortTermLufs();
        reading.stream.truePeakDb = peaks.getHopPeaksDb();
        reading.stream.tone = tone.finish (reading.analysis.lufs);
        return reading;
    }
};

TimelineAnalyzer::TimelineAnalyzer (const juce::AudioBuffer<float>& bufferToUse, double sampleRate,
                                    const TimelineGrid& grid, bool withTruePeak)
    : buffer (bufferToUse), meters (std::make_unique<Meters> (leftOf (bufferToUse), rightOf (bufferToUse), sampleRate,
                                                              bufferToUse.getNumSamples(), grid, withTruePeak))
{
}

TimelineAnalyzer::~TimelineAnalyzer() = default;

bool TimelineAnalyzer::measure (const std::atomic<bool>* stop)
{
    const float* left = leftOf (buffer);
    const float* right = rightOf (buffer);
    const int total = buffer.getNumSamples();
    while (measuredFrames < total)
    {
        if (stop != nullptr && stop->load (std::memory_order_acquire))
            return false;
        const int count = std::min (SideBySideMeasurement::kBlockFrames, total - measuredFrames);
        meters->measureLoudnessAndTone (left + measuredFrames, right + measuredFrames, count);
        meters->measurePeaks (left + measuredFrames, right + measuredFrames, count);
        measuredFrames += count;
    }
    return true;
}

void TimelineAnalyzer::measureRestSideBySide()
{
    const float* left = leftOf (buffer);
    const float* right = rightOf (buffer);
    const int total = buffer.getNumSamples();
    const int from = measuredFrames;
    // Each reading goes on from where both stopped, over blocks of the same
    // bounds as before, so the figures are those of one pass.
    const auto rest = [&] (auto&& measureBlock)
    {
        for (int at = from; at < total; at += SideBySideMeasurement::kBlockFrames)
        {
            const int count = std::min (SideBySideMeasurement::kBlockFrames, total - at);
            measureBlock (left + at, right + at, count);
        }
    };
    BlockPipeline::runSideBySide (
        [&] { rest ([this] (const float* l, const float* r, int count) { meters->measurePeaks (l, r, count); }); },
        [&] {
            rest ([this] (const float* l, const float* r, int count) { meters->measureLoudnessAndTone (l, r, count); });
        });
    measuredFrames = total;
}

TimelineAnalyzer::Reading TimelineAnalyzer::finish()
{
    return meters->finish();
}

TimelineAnalyzer::Reading TimelineAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                     const TimelineGrid& grid, const std::atomic<bool>* cancel,
                                                     bool withTruePeak, bool sideBySide,
                                                     const ProgressFunction& progress)
{
    Reading nothing;
    nothing.analysis = {LoudnessAnalyzer::kNoLoudnessLufs, LoudnessAnalyzer::kNoLoudnessLufs,
                        LoudnessAnalyzer::kNoLoudnessLufs};
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0 || ! (sampleRate > 0.0))
        return nothing;

    Meters meters (leftOf (buffer), rightOf (buffer), sampleRate, buffer.getNumSamples(), grid, withTruePeak);
    const SideBySideMeasurement::BlockMeasure loudnessAndTone =
        [&meters] (const float* left, const float* right, int count)
    { meters.measureLoudnessAndTone (left, right, count); };
    const SideBySideMeasurement::BlockMeasure peaks = [&meters] (const float* left, const float* right, int count)
    { meters.measurePeaks (left, right, count); };
    const SideBySideMeasurement::BlockMeasure both = [&meters] (const float* left, const float* right, int count)
    {
        meters.measureLoudnessAndTone (left, right, count);
        meters.measurePeaks (left, right, count);
    };
    SideBySideMeasurement measurement (buffer, cancel, progress, sideBySide);
    if (! (sideBySide ? measurement.run (loudnessAndTone, peaks) : measurement.run (both)))
        return nothing;
    return meters.finish();
}
} // namespace lathewise
