#include "LoudnessForecast.h"

#include "chain/MasteringProcessor.h"
#include "core/AddressSpaceHeadroom.h"
#include "core/BlockPipeline.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/ProgrammeLoudness.h"
#include "metering/StreamingMeterProcessor.h"
#include "render/RenderBlocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace lathewise
{
namespace
{
constexpr unsigned long long kMeterGeneration = 1;
/** Address space a chain needs free before it is built, as a render pass asks. */
constexpr size_t kChainHeadroomBytes = size_t{64} << 20;

int64_t blocksOf (double seconds, double rate)
{
    return static_cast<int64_t> (std::ceil (seconds * rate / kRenderBlockFrames));
}

/** One thread's share of the stretches: every other one, through a chain and
    a meter of its own. */
class StretchRun
{
public:
    StretchRun (double rate, const ParameterState& settings)
    {
        AddressSpaceHeadroom::require (kChainHeadroomBytes, "the mastering chain and its FFT plans");
        processor = std::make_unique<MasteringProcessor>();
        processor->prepare (rate, kRenderBlockFrames);
        processor->setParameters (settings);
        processor->setFixedSettings (true);
        meter = std::make_unique<StreamingMeterProcessor>();
        meter->prepare (rate);
        meter->setReadings (StreamingMeterProcessor::kIntegrated);
        work.setSize (2, kRenderBlockFrames);
    }

    /** Blocks first .. first + settle + measured - 1 of the recording, the
        last measured ones metered; false on a cancel. */
    bool run (const PreGainCache& cache, int64_t first, int64_t settle, int64_t measured, const CancelFunction& cancel)
    {
        if (cancel && cancel())
            return false;
        const int64_t recorded = cache.getRecordedFrames();
        for (int64_t block = first; block < first + settle + measured; ++block)
        {
            const int64_t offset = block * kRenderBlockFrames;
            const auto length = static_cast<int> (std::min<int64_t> (kRenderBlockFrames, recorded - offset));
            work.setSize (2, length, false, false, true);
            work.clear();
            cache.replayBlock (block, work);
            for (int step = MasteringProcessor::kStepsBeforeGain; step < MasteringProcessor::kStepCount; ++step)
                processor->processStep (step, work, 0, 0);
            if (block >= first + settle)
                meter->process (work.getReadPointer (0), work.getReadPointer (1), length, kMeterGeneration);
        }
        return true;
    }

    const StreamingMeterProcessor& getMeter() const noexcept { return *meter; }

private:
    std::unique_ptr<MasteringProcessor> processor;
    std::unique_ptr<StreamingMeterProcessor> meter;
    juce::AudioBuffer<float> work;
};
} // namespace

bool LoudnessForecast::canForecast (const PreGainCache& cache, const juce::AudioBuffer<float>& source, double rate,
                                    const ParameterState& s)
{
    return cache.canReplay (source, rate, s) && static_cast<double> (source.getNumSamples()) >= kMinSongSec * rate;
}

int64_t LoudnessForecast::stretchStart (int index, int64_t blocks, int64_t length) noexcept
{
    const auto centre = static_cast<int64_t> ((static_cast<double> (index) + 0.5) * static_cast<double> (blocks)
                                              / static_cast<double> (kStretches));
    return std::clamp<int64_t> (centre - length / 2, 0, std::max<int64_t> (0, blocks - length));
}

float LoudnessForecast::loudnessOf (const PreGainCache& cache, double rate, const ParameterState& s,
                                    const CancelFunction& cancel)
{
    const int64_t blocks = (cache.getRecordedFrames() + kRenderBlockFrames - 1) / kRenderBlockFrames;
    const int64_t settle = blocksOf (kSettleSec, rate);
    const int64_t measured = blocksOf (kMeasuredSec, rate);
    const int64_t length = std::min (settle + measured, blocks);
    const int64_t measuredBlocks = std::max<int64_t> (0, length - settle);

    // Even stretches on the second thread, odd ones on this one.
    const auto share = [&] (StretchRun& run, int parity)
    {
        for (int i = parity; i < kStretches; i += 2)
            if (! run.run (cache, stretchStart (i, blocks, length), length - measuredBlocks, measuredBlocks, cancel))
                return false;
        return true;
    };
    std::unique_ptr<StretchRun> even, odd;
    bool evenDone = false, oddDone = false;
    BlockPipeline::runSideBySide (
        [&]
        {
            even = std::make_unique<StretchRun> (rate, s);
            evenDone = share (*even, 0);
        },
        [&]
        {
            odd = std::make_unique<StretchRun> (rate, s);
            oddDone = share (*odd, 1);
        });
    if (! evenDone || ! oddDone)
        return std::numeric_limits<float>::quiet_NaN();

    ProgrammeLoudness sample;
    sample.add (even->getMeter());
    sample.add (odd->getMeter());
    const float lufs = sample.integratedLufs();
    return lufs > LoudnessAnalyzer::kNoLoudnessLufs ? lufs : std::numeric_limits<float>::quiet_NaN();
}
} // namespace lathewise
