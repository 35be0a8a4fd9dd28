// The block render engine: the chain's delay is compensated by rendering that
// many frames past the song's end and dropping as many leading frames.
#include "BlockRenderer.h"

#include "chain/MasteringProcessor.h"
#include "core/AddressSpaceHeadroom.h"
#include "core/BlockPipeline.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "metering/StreamingMeterProcessor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace lathewise
{
namespace
{
/** The meter generation every render measures under. */
constexpr unsigned long long kMeterGeneration = 1;
/** Blocks in flight between the two stages: enough to ride out uneven blocks,
    few enough that a cancel is answered at once. */
constexpr size_t kPipelineSlots = 4;
/** Address space the chain must find free before it is built (bytes): far
    more than it and the planning of its FFTs allocate, a few MiB. */
constexpr size_t kChainHeadroomBytes = size_t{64} << 20;
/** Step codes beside the chain's own step numbers. */
constexpr int kFillStep = -1;
constexpr int kRecordStep = -2;
constexpr int kDeliverStep = -3;
} // namespace

bool BlockRenderer::replayMaster (const PreGainCache& cache, RenderStats& stats, const BlockSink& sink,
                                  const ProgressFunction& progress, const CancelFunction& cancel)
{
    const int total = cache.master.getNumSamples();
    juce::AudioBuffer<float> work (2, kBlockFrames);
    for (int offset = 0; offset < total; offset += kBlockFrames)
    {
        if (cancel && cancel())
            return false;
        const int count = std::min (kBlockFrames, total - offset);
        work.setSize (2, count, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, cache.master, ch, offset, count);
        if (sink && ! sink (work, 0, count))
            return false;
        if (progress)
            progress (static_cast<float> (offset + count) / static_cast<float> (total));
    }
    stats = cache.masterStats;
    return true;
}

bool BlockRenderer::process (const juce::AudioBuffer<float>& source, double sampleRate, const ParameterState& settings,
                             RenderStats& stats, const BlockSink& sink, const ProgressFunction& progress,
                             const CancelFunction& cancel, PreGainCache* cache, unsigned readings)
{
    const int sourceLength = source.getNumSamples();
    const int sourceChannels = source.getNumChannels();
    if (sourceLength < 1 || sourceChannels < 1 || ! (sampleRate > 0.0))
        return false;
    if (cancel && cancel())
        return false;
    // The kept master hands on its statistics, so it serves only a pass that
    // reads no more than the pass that kept it measured.
    if (cache != nullptr && cache->canReplayMaster (source, sampleRate, settings)
        && (readings & ~cache->masterReadings) == 0)
        return replayMaster (*cache, stats, sink, progress, cancel);

    // The chain and the meter are large; they live on the heap for this call only.
    AddressSpaceHeadroom::require (kChainHeadroomBytes, "the mastering chain and its FFT plans");
    auto processor = std::make_unique<MasteringProcessor>();
    processor->prepare (sampleRate, kBlockFrames);
    processor->setParameters (settings);
    processor->setFixedSettings (true); // the settings stay as they are for the whole render

    auto meter = std::make_unique<StreamingMeterProcessor>();
    meter->prepare (sampleRate);
    meter->setReadings (readings);

    // The chain delays its output by the multiband's linear-phase crossovers
    // plus the limiter's look-ahead; that many leading frames are dropped and
    // as many frames of tail are rendered past the source's end.
    const int64_t latency = static_cast<int64_t> (processor->getTruePeakLimiter().getLatencyInSamples())
                            + PhaseCoherentMultiband::kLatencySamples;
    const auto songLength = static_cast<int64_t> (sourceLength);
    const int64_t total = songLength + latency;
    const int rightChannel = std::min (sourceChannels, 2) - 1; // a mono source feeds both sides

    // A recorded cache replaces the stages before the gain; an empty one is
    // filled by this pass when it may hold the whole render.
    const bool replaying = cache != nullptr && cache->canReplay (source, sampleRate, settings);
    bool recording = false;
    if (cache != nullptr && ! replaying && ! cache->recorded && cache->allocate (total))
    {
        recording = true;
        cache->source = &source;
        cache->sampleRate = sampleRate;
        cache->settings = settings;
    }

    // A verification pass keeps what it delivers for the delivery render.
    const bool keepingMaster = replaying && settings.normalizeActive && cache->allocateMaster (songLength);
    if (keepingMaster)
        cache->masterRecorded = false;

    // The pass as a list of steps: fill the block (from the source or the
    // kept output before the gain), the chain's stages (from the gain on only,
    // when replaying), keep the output before the gain (when recording), and
    // deliver (meter, sink, kept master). The block pipeline runs the first
    // steps on the second core and the rest on this one, wherever the times
    // balance; the first split is after the multiband for a whole pass and
    // before the delivery for a replayed one.
    std::array<int, MasteringProcessor::kStepCount + 3> steps{};
    int stepCount = 0;
    steps[static_cast<size_t> (stepCount++)] = kFillStep;
    for (int step = replaying ? MasteringProcessor::kStepsBeforeGain : 0; step < MasteringProcessor::kStepCount; ++step)
    {
        if (recording && step == MasteringProcessor::kStepsBeforeGain)
            steps[static_cast<size_t> (stepCount++)] = kRecordStep;
        steps[static_cast<size_t> (stepCount++)] = step;
    }
    steps[static_cast<size_t> (stepCount++)] = kDeliverStep;
    const int initialSplit = replaying ? stepCount - 1 : 1 + MasteringProcessor::kStepsThroughMultiband;

    std::array<juce::AudioBuffer<float>, kPipelineSlots> slots;
    for (auto& slot : slots)
        slot.setSize (2, kBlockFrames);
    const int64_t blockCount = (total + kBlockFrames - 1) / kBlockFrames;
    int64_t delivered = 0;

    const auto fill = [&] (int64_t blockIndex, juce::AudioBuffer<float>& work)
    {
        const int64_t offset = blockIndex * kBlockFrames;
        const auto blockLength = static_cast<int> (std::min<int64_t> (kBlockFrames, total - offset));
        work.setSize (2, blockLength, false, false, true);
        work.clear();
        if (replaying)
        {
            if (! cache->clearedBlocks[static_cast<size_t> (blockIndex)])
                for (int ch = 0; ch < 2; ++ch)
                    work.copyFrom (ch, 0, cache->audio, ch, static_cast<int> (offset), blockLength);
        }
        else if (offset < songLength)
        {
            const auto count = static_cast<int> (std::min<int64_t> (songLength - offset, blockLength));
            const auto start = static_cast<int> (offset);
            work.copyFrom (0, 0, source, 0, start, count);
            work.copyFrom (1, 0, source, rightChannel, start, count);
        }
    };

    const auto record = [&] (int64_t blockIndex, const juce::AudioBuffer<float>& work)
    {
        cache->clearedBlocks[static_cast<size_t> (blockIndex)] = work.hasBeenCleared();
        if (! work.hasBeenCleared())
            for (int ch = 0; ch < 2; ++ch)
                cache->audio.copyFrom (ch, static_cast<int> (blockIndex * kBlockFrames), work, ch, 0,
                                       work.getNumSamples());
    };

    const auto deliver = [&] (int64_t blockIndex, juce::AudioBuffer<float>& work)
    {
        if (cancel && cancel())
            return false;
        const int64_t offset = blockIndex * kBlockFrames;
        const int blockLength = work.getNumSamples();
        const int64_t skip = std::max<int64_t> (0, latency - offset);
        const int64_t count = std::min<int64_t> (songLength + latency - offset - skip, blockLength - skip);
        if (count >= 1)
        {
            const auto first = static_cast<int> (skip);
            const auto frames = static_cast<int> (count);
            meter->process (work.getReadPointer (0, first), work.getReadPointer (1, first), frames, kMeterGeneration);
            if (sink && ! sink (work, first, frames))
                return false;
            if (keepingMaster)
                for (int ch = 0; ch < 2; ++ch)
                    cache->master.copyFrom (ch, static_cast<int> (delivered), work, ch, first, frames);
            delivered += count;
        }

        if (progress)
            progress (static_cast<float> (std::min (total, offset + blockLength)) / static_cast<float> (total));
        return true;
    };

    const auto runStep = [&] (int index, int64_t blockIndex, juce::AudioBuffer<float>& work)
    {
        const int step = steps[static_cast<size_t> (index)];
        if (step == kDeliverStep)
            return deliver (blockIndex, work);
        if (step == kFillStep)
            fill (blockIndex, work);
        else if (step == kRecordStep)
            record (blockIndex, work);
        else
            processor->processStep (step, work, blockIndex * kBlockFrames, songLength);
        return true;
    };

    if (! BlockPipeline::runSteps (slots, blockCount, stepCount, initialSplit, runStep))
        return false;

    if (delivered != songLength)
        return false;

    if (recording)
        cache->recorded = true;

    stats.measured = LoudnessAnalyzer::resultOf (meter->snapshot (0.0f, false));
    stats.maxGainReductionDb = processor->getTruePeakLimiter().getMaxGainReductionDb();
    if (keepingMaster)
    {
        cache->masterSettings = settings;
        cache->masterStats = stats;
        cache->masterReadings = readings;
        cache->masterRecorded = true;
    }
    return true;
}

bool BlockRenderer::renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                    const ParameterState& settings, juce::AudioBuffer<float>& output,
                                    RenderStats& stats, const ProgressFunction& progress, const CancelFunction& cancel)
{
    const int length = source.getNumSamples();
    output.setSize (2, length);
    output.clear();

    int writePosition = 0;
    const BlockSink sink =
        [&output, &writePosition, length] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        if (count > length - writePosition)
            return false;
        output.copyFrom (0, writePosition, block, 0, start, count);
        output.copyFrom (1, writePosition, block, 1, start, count);
        writePosition += count;
        return true;
    };

    if (process (source, sampleRate, settings, stats, sink, progress, cancel) && writePosition == length)
        return true;

    if (output.getNumChannels() > 0 || output.getNumSamples() > 0)
        output.setSize (0, 0);
    return false;
}

} // namespace lathewise
