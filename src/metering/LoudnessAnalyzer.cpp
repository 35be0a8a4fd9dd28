#include "LoudnessAnalyzer.h"

#include "SideBySideMeasurement.h"
#include "StreamingMeterProcessor.h"

#include "core/BlockPipeline.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <array>
#include <memory>

namespace lathewise
{
namespace
{
/** The command-line paths always measure under generation 1. */
constexpr unsigned long long kGeneration = 1;
} // namespace

LoudnessAnalyzer::Result LoudnessAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const std::atomic<bool>* cancel, unsigned readings,
                                                    const ProgressFunction& progress)
{
    const Result nothing{kNoLoudnessLufs, kNoLoudnessLufs, kNoLoudnessLufs};
    if (buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0 || ! (sampleRate > 0.0))
        return nothing;

    // The loudness and the true peak depend on nothing of each other, so two
    // meters measure them side by side on the two cores, each reading the
    // whole buffer; alone, one meter measures both with the same arithmetic.
    readings &= StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak;
    const bool sideBySide = BlockPipeline::isThreaded()
                            && readings == (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak);
    auto loudness = std::make_unique<StreamingMeterProcessor>();
    auto peaks = std::make_unique<StreamingMeterProcessor>();
    loudness->prepare (sampleRate);
    loudness->setReadings (sideBySide ? StreamingMeterProcessor::kIntegrated : readings);
    if (sideBySide)
    {
        peaks->prepare (sampleRate);
        peaks->setReadings (StreamingMeterProcessor::kTruePeak);
    }

    const auto meterBlock = [] (StreamingMeterProcessor& meter)
    {
        return [&meter] (const float* left, const float* right, int count)
        { meter.process (left, right, count, kGeneration); };
    };
    SideBySideMeasurement measurement (buffer, cancel, progress, sideBySide);
    if (! measurement.run (meterBlock (*loudness), meterBlock (*peaks)))
        return nothing;

    auto result = resultOf (loudness->snapshot (0.0f, false));
    if (sideBySide)
    {
        const auto peakResult = resultOf (peaks->snapshot (0.0f, false));
        result.truePeak = peakResult.truePeak;
        result.samplePeak = peakResult.samplePeak;
    }
    return result;
}

bool LoudnessAnalyzer::analyze (juce::AudioFormatReader& reader, const std::atomic<bool>* cancel, unsigned readings,
                                Result& result, const ProgressFunction& progress)
{
    const Result nothing{kNoLoudnessLufs, kNoLoudnessLufs, kNoLoudnessLufs};
    const auto length = static_cast<int64_t> (reader.lengthInSamples);
    if (length < 1 || reader.numChannels < 1 || ! (reader.sampleRate > 0.0))
    {
        result = nothing;
        return true;
    }

    auto meter = std::make_unique<StreamingMeterProcessor>();
    meter->prepare (reader.sampleRate);
    meter->setReadings (readings & (StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak));

    struct Block
    {
        juce::AudioBuffer<float> audio{2, kBlockFrames};
        int frames = 0;
    };
    std::array<Block, 3> slots;
    const auto decode = [&] (int64_t index, Block& block)
    {
        const int64_t start = index * kBlockFrames;
        block.frames = static_cast<int> (std::min<int64_t> (kBlockFrames, length - start));
        // The finite checks run only after a successful read and cover block.frames samples, since
        // what lies beyond them in a short block is not part of the input.
        return reader.read (&block.audio, 0, block.frames, start, true, true)
               && VectorMath::allFinite (block.audio.getReadPointer (0), block.frames)
               && VectorMath::allFinite (block.audio.getReadPointer (1), block.frames);
    };
    // Kept outside the lambda to tell a cancel from a failed decode, as both leave the run
    // incomplete.
    bool cancelled = false;
    const auto measure = [&] (int64_t index, Block& block)
    {
        cancelled = cancel != nullptr && cancel->load (std::memory_order_acquire);
        if (cancelled)
            return false;
        meter->process (block.audio.getReadPointer (0), block.audio.getReadPointer (1), block.frames, kGeneration);
        if (progress)
            progress (static_cast<float> (static_cast<double> (index * kBlockFrames + block.frames)
                                          / static_cast<double> (length)));
        return true;
    };

    // Rounds up so that a partial last block counts: 40000 frames give (40000 + 16383) / 16384 = 3
    // blocks, the last of 7232 frames.
    const bool complete = BlockPipeline::run (slots, (length + kBlockFrames - 1) / kBlockFrames, decode, measure);
    if (cancelled)
        result = nothing;
    else if (complete)
        result = resultOf (meter->snapshot (0.0f, false));
    // A cancel counts as an answer, true with the floor values in result, so a caller that must
    // tell it apart has to look at its own flag.
    return complete || cancelled;
}

LoudnessAnalyzer::Result LoudnessAnalyzer::resultOf (const StreamingMeterProcessor::Snapshot& snapshot)
{
    Result result;
    result.lufs = snapshot.integratedValid ? snapshot.integratedLufs : kNoLoudnessLufs;
    result.truePeak = std::max (snapshot.truePeakDb[0], snapshot.truePeakDb[1]);
    result.samplePeak = std::max (snapshot.samplePeakDb[0], snapshot.samplePeakDb[1]);
    return result;
}

// Going from -20 to -14 LUFS asks for 6 dB; a true peak of -4 would then reach 2, which is 3 above
// a ceiling of -1, so 3 dB is returned. The -70 floor is treated like any other loudness: with a
// peak of -100 the same target gives 56 dB, which the caller has to expect.
float LoudnessAnalyzer::computeNormalizeGainDb (float measuredLufs, float targetLufs, float truePeakDb, float ceilingDb)
{
    const float gain = targetLufs - measuredLufs;
    const float peakAfterGain = truePeakDb + gain;
    if (peakAfterGain > ceilingDb)
        return gain - (peakAfterGain - ceilingDb);
    return gain;
}
} // namespace lathewise
