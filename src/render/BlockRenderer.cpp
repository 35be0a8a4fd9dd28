// The block render engine: the chain's delay is compensated by rendering that
// many frames past the song's end and dropping as many leading frames.
#include "BlockRenderer.h"

#include "chain/MasteringProcessor.h"
#include "core/AddressSpaceHeadroom.h"
#include "core/BlockPipeline.h"
#include "core/TimelineGrid.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/StreamingMeterProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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

/** Passes that ran the stages before the gain (passes run on any thread). */
std::atomic<int64_t> wholeChainPassCount{0};

/** One pass of the block loop: a fresh chain and meter, the steps every block
    takes through them, and the cache it replays or fills. The chain and the
    meter are large; they live on the heap for the pass only. */
class RenderPass
{
public:
    RenderPass (const juce::AudioBuffer<float>& sourceToUse, double sampleRate, const ParameterState& settingsToUse,
                PreGainCache* cacheToUse, unsigned readings)
        : source (sourceToUse), settings (settingsToUse), cache (cacheToUse)
    {
        AddressSpaceHeadroom::require (kChainHeadroomBytes, "the mastering chain and its FFT plans");
        processor = std::make_unique<MasteringProcessor>();
        processor->prepare (sampleRate, kRenderBlockFrames);
        processor->setParameters (settings);
        processor->setFixedSettings (true); // the settings stay as they are for the whole render

        meter = std::make_unique<StreamingMeterProcessor>();
        meter->prepare (sampleRate);
        meter->setReadings (readings);

        // The chain delays its output by the multiband's linear-phase
        // crossovers plus the limiter's look-ahead; that many leading frames
        // are dropped and as many frames of tail are rendered past the
        // source's end.
        latency = static_cast<int64_t> (processor->getTruePeakLimiter().getLatencyInSamples())
                  + PhaseCoherentMultiband::kLatencySamples;
        songLength = static_cast<int64_t> (source.getNumSamples());
        total = songLength + latency;
        rightChannel = std::min (source.getNumChannels(), 2) - 1; // a mono source feeds both sides

        // A recorded cache replaces the stages before the gain; an empty one
        // is filled by this pass when it may hold the whole render. A
        // verification pass keeps what it delivers for the delivery render.
        replaying = cache != nullptr && cache->canReplay (source, sampleRate, settings);
        recording = cache != nullptr && ! replaying && cache->beginRecording (source, sampleRate, settings, total);
        keepingMaster = replaying && settings.normalizeActive && cache->beginMaster (songLength);
        grid = TimelineGrid::forSong (songLength, sampleRate);
        gridHop = grid.hopFramesAt (sampleRate);
        gainReduction.assign (static_cast<size_t> (grid.points), 0.0f);
        if (! replaying)
            wholeChainPassCount.fetch_add (1, std::memory_order_relaxed);
        planSteps();
    }

    /** Every block through the steps, the delivered ones to sink. */
    bool run (const BlockSink& sinkToUse, const ProgressFunction& progressToUse, const CancelFunction& cancelToUse)
    {
        sink = &sinkToUse;
        progress = &progressToUse;
        cancel = &cancelToUse;
        std::array<juce::AudioBuffer<float>, kPipelineSlots> slots;
        for (auto& slot : slots)
            slot.setSize (2, kRenderBlockFrames);
        const int64_t blockCount = (total + kRenderBlockFrames - 1) / kRenderBlockFrames;
        const auto runStep = [this] (int index, int64_t blockIndex, juce::AudioBuffer<float>& work)
        { return step (steps[static_cast<size_t> (index)], blockIndex, work); };
        return BlockPipeline::runSteps (slots, blockCount, stepCount, initialSplit, runStep) && delivered == songLength;
    }

    /** The pass's statistics, once it ran through; completes what it recorded. */
    void finish (RenderStats& stats, unsigned readings, StreamingMeterProcessor::Histogram* blocks)
    {
        if (recording)
            cache->finishRecording();
        stats.measured = LoudnessAnalyzer::resultOf (meter->snapshot (0.0f, false));
        if (blocks != nullptr)
            *blocks = meter->blocks();
        stats.maxGainReductionDb = processor->getTruePeakLimiter().getMaxGainReductionDb();
        stats.gainReductionDb = gainReduction;
        if (keepingMaster)
            cache->finishMaster (settings, stats, readings);
    }

private:
    /** The pass as a list of steps: fill the block (from the source or the
        kept output before the gain), the chain's stages (from the gain on
        only, when replaying), keep the output before the gain (when
        recording), and deliver (meter, sink, kept master). The block pipeline
        runs the first steps on the second core and the rest on this one,
        wherever the times balance; the first split is after the multiband for
        a whole pass and before the delivery for a replayed one. */
    void planSteps()
    {
        steps[static_cast<size_t> (stepCount++)] = kFillStep;
        for (int s = replaying ? MasteringProcessor::kStepsBeforeGain : 0; s < MasteringProcessor::kStepCount; ++s)
        {
            if (recording && s == MasteringProcessor::kStepsBeforeGain)
                steps[static_cast<size_t> (stepCount++)] = kRecordStep;
            steps[static_cast<size_t> (stepCount++)] = s;
        }
        steps[static_cast<size_t> (stepCount++)] = kDeliverStep;
        initialSplit = replaying ? stepCount - 1 : 1 + MasteringProcessor::kStepsThroughMultiband;
    }

    bool step (int code, int64_t blockIndex, juce::AudioBuffer<float>& work)
    {
        if (code == kDeliverStep)
            return deliver (blockIndex, work);
        if (code == kFillStep)
            fill (blockIndex, work);
        else if (code == kRecordStep)
            cache->recordBlock (blockIndex, work);
        else
            processor->processStep (code, work, blockIndex * kRenderBlockFrames, songLength);
        if (code == MasteringProcessor::kLimiterStep)
            holdReductions (blockIndex);
        return true;
    }

    /** The limiter's reductions of the block it just limited, each at the
        point of the song its sample is delivered at (the chain's delay
        before the song counts for the first point). Taken in the limiter's
        own step, before it limits the next block. */
    void holdReductions (int64_t blockIndex)
    {
        const auto reductions = processor->getTruePeakLimiter().getBlockGainReductionDb();
        const int64_t first = blockIndex * kRenderBlockFrames - latency; // song frame of the block's first sample
        for (size_t j = 0; j < reductions.size();)
        {
            const int point = grid.pointOf (first + static_cast<int64_t> (j), gridHop);
            const auto end = point + 1 == grid.points
                                 ? reductions.size()
                                 : static_cast<size_t> (std::clamp<int64_t> ((point + 1) * gridHop - first,
                                                                             static_cast<int64_t> (j) + 1,
                                                                             static_cast<int64_t> (reductions.size())));
            auto& held = gainReduction[static_cast<size_t> (point)];
            for (; j < end; ++j)
                held = std::max (held, reductions[j]);
        }
    }

    void fill (int64_t blockIndex, juce::AudioBuffer<float>& work) const
    {
        const int64_t offset = blockIndex * kRenderBlockFrames;
        const auto blockLength = static_cast<int> (std::min<int64_t> (kRenderBlockFrames, total - offset));
        work.setSize (2, blockLength, false, false, true);
        work.clear();
        if (replaying)
        {
            cache->replayBlock (blockIndex, work);
        }
        else if (offset < songLength)
        {
            const auto count = static_cast<int> (std::min<int64_t> (songLength - offset, blockLength));
            const auto start = static_cast<int> (offset);
            work.copyFrom (0, 0, source, 0, start, count);
            work.copyFrom (1, 0, source, rightChannel, start, count);
        }
    }

    bool deliver (int64_t blockIndex, juce::AudioBuffer<float>& work)
    {
        if (*cancel && (*cancel)())
            return false;
        const int64_t offset = blockIndex * kRenderBlockFrames;
        const int blockLength = work.getNumSamples();
        const int64_t skip = std::max<int64_t> (0, latency - offset);
        const int64_t count = std::min<int64_t> (songLength + latency - offset - skip, blockLength - skip);
        if (count >= 1)
        {
            const auto first = static_cast<int> (skip);
            const auto frames = static_cast<int> (count);
            meter->process (work.getReadPointer (0, first), work.getReadPointer (1, first), frames, kMeterGeneration);
            if (*sink && ! (*sink) (work, first, frames))
                return false;
            if (keepingMaster)
                cache->keepMaster (delivered, work, first, frames);
            delivered += count;
        }

        if (*progress)
            (*progress) (static_cast<float> (std::min (total, offset + blockLength)) / static_cast<float> (total));
        return true;
    }

    const juce::AudioBuffer<float>& source;
    const ParameterState& settings;
    PreGainCache* const cache;
    std::unique_ptr<MasteringProcessor> processor;
    std::unique_ptr<StreamingMeterProcessor> meter;

    int64_t latency = 0;
    int64_t songLength = 0;
    TimelineGrid grid;
    int64_t gridHop = 1;
    std::vector<float> gainReduction; // per point of the grid
    int64_t total = 0;                // frames rendered: the song and the chain's delay
    int rightChannel = 0;
    bool replaying = false;
    bool recording = false;
    bool keepingMaster = false;

    std::array<int, MasteringProcessor::kStepCount + 3> steps{};
    int stepCount = 0;
    int initialSplit = 1;

    const BlockSink* sink = nullptr;
    const ProgressFunction* progress = nullptr;
    const CancelFunction* cancel = nullptr;
    int64_t delivered = 0;
};
} // namespace

int64_t BlockRenderer::wholeChainPasses() noexcept
{
    return wholeChainPassCount.load (std::memory_order_relaxed);
}

bool BlockRenderer::replayMaster (const PreGainCache& cache, RenderStats& stats, const BlockSink& sink,
                                  const ProgressFunction& progress, const CancelFunction& cancel)
{
    const auto& master = cache.getMaster();
    const int total = master.getNumSamples();
    juce::AudioBuffer<float> work (2, kBlockFrames);
    for (int offset = 0; offset < total; offset += kBlockFrames)
    {
        if (cancel && cancel())
            return false;
        const int count = std::min (kBlockFrames, total - offset);
        work.setSize (2, count, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, master, ch, offset, count);
        if (sink && ! sink (work, 0, count))
            return false;
        if (progress)
            progress (static_cast<float> (offset + count) / static_cast<float> (total));
    }
    stats = cache.getMasterStats();
    return true;
}

bool BlockRenderer::process (const juce::AudioBuffer<float>& source, double sampleRate, const ParameterState& settings,
                             RenderStats& stats, const BlockSink& sink, const ProgressFunction& progress,
                             const CancelFunction& cancel, PreGainCache* cache, unsigned readings,
                             StreamingMeterProcessor::Histogram* blocks)
{
    if (source.getNumSamples() < 1 || source.getNumChannels() < 1 || ! (sampleRate > 0.0))
        return false;
    if (cancel && cancel())
        return false;
    // The kept master hands on its statistics, so it serves only a pass that
    // reads no more than the pass that kept it measured (and not its blocks).
    if (cache != nullptr && blocks == nullptr && cache->canReplayMaster (source, sampleRate, settings)
        && (readings & ~cache->getMasterReadings()) == 0)
        return replayMaster (*cache, stats, sink, progress, cancel);

    RenderPass pass (source, sampleRate, settings, cache, readings);
    if (! pass.run (sink, progress, cancel))
        return false;
    pass.finish (stats, readings, blocks);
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
