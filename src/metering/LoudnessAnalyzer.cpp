#include "LoudnessAnalyzer.h"

#include "StreamingMeterProcessor.h"

#include "core/BlockPipeline.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <array>
#include <memory>

namespace lathewise
{
LoudnessAnalyzer::Result LoudnessAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const std::atomic<bool>* cancel, unsigned readings,
                                                    const ProgressFunction& progress)
{
    const Result nothing{kNoLoudnessLufs, kNoLoudnessLufs, kNoLoudnessLufs};
    const int numFrames = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numFrames <= 0 || numChannels <= 0 || ! (sampleRate > 0.0))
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

    // The command-line paths always measure under generation 1.
    constexpr unsigned long long kGeneration = 1;
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (std::min (numChannels, 2) - 1);
    float reported = 0.0f;
    const auto report = [&] (int frames)
    {
        const auto share = static_cast<float> (static_cast<double> (frames) / static_cast<double> (numFrames));
        if (progress && share > reported)
            progress (reported = share);
    };
    // The frames the second core's meter has measured; kStopped once it gave up.
    constexpr int kStopped = -1;
    std::atomic<int> sideMeasured{0};
    const auto measure = [&] (StreamingMeterProcessor& meter, bool onSide)
    {
        for (int start = 0; start < numFrames; start += kBlockFrames)
        {
            if (cancel != nullptr && cancel->load (std::memory_order_acquire))
            {
                if (onSide)
                {
                    sideMeasured.store (kStopped);
                    sideMeasured.notify_one();
                }
                return false;
            }
            const int count = std::min (kBlockFrames, numFrames - start);
            meter.process (left + start, right + start, count, kGeneration);
            if (onSide)
            {
                sideMeasured.store (start + count);
                sideMeasured.notify_one();
            }
            else
                report (sideBySide ? std::min (start + count, sideMeasured.load()) : start + count);
        }
        return true;
    };
    // Once this core's meter is done, the bar follows the other one to its end.
    const auto followSide = [&]
    {
        for (int seen = sideMeasured.load(); seen != kStopped; seen = sideMeasured.load())
        {
            report (seen);
            if (seen == numFrames)
                break;
            sideMeasured.wait (seen);
        }
    };

    bool measuredPeaks = true;
    bool measuredLoudness = true;
    if (sideBySide)
        BlockPipeline::runSideBySide ([&] { measuredPeaks = measure (*peaks, true); },
                                      [&]
                                      {
                                          measuredLoudness = measure (*loudness, false);
                                          if (measuredLoudness)
                                              followSide();
                                      });
    else
        measuredLoudness = measure (*loudness, false);
    if (! measuredPeaks || ! measuredLoudness)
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
        return reader.read (&block.audio, 0, block.frames, start, true, true)
               && VectorMath::allFinite (block.audio.getReadPointer (0), block.frames)
               && VectorMath::allFinite (block.audio.getReadPointer (1), block.frames);
    };
    bool cancelled = false;
    constexpr unsigned long long kGeneration = 1;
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

    const bool complete = BlockPipeline::run (slots, (length + kBlockFrames - 1) / kBlockFrames, decode, measure);
    if (cancelled)
        result = nothing;
    else if (complete)
        result = resultOf (meter->snapshot (0.0f, false));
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

float LoudnessAnalyzer::computeNormalizeGainDb (float measuredLufs, float targetLufs, float truePeakDb, float ceilingDb)
{
    const float gain = targetLufs - measuredLufs;
    const float peakAfterGain = truePeakDb + gain;
    if (peakAfterGain > ceilingDb)
        return gain - (peakAfterGain - ceilingDb);
    return gain;
}
} // namespace lathewise
