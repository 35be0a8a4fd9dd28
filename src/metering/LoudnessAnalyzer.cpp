#include "LoudnessAnalyzer.h"

#include "StreamingMeterProcessor.h"

#include "core/BlockPipeline.h"

#include <algorithm>
#include <memory>

namespace lathewise
{
LoudnessAnalyzer::Result LoudnessAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const std::atomic<bool>* cancel, unsigned readings)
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
    const auto measure = [&] (StreamingMeterProcessor& meter)
    {
        for (int start = 0; start < numFrames; start += kBlockFrames)
        {
            if (cancel != nullptr && cancel->load (std::memory_order_acquire))
                return false;
            const int count = std::min (kBlockFrames, numFrames - start);
            meter.process (left + start, right + start, count, kGeneration);
        }
        return true;
    };

    bool measuredPeaks = true;
    bool measuredLoudness = true;
    if (sideBySide)
        BlockPipeline::runSideBySide ([&] { measuredPeaks = measure (*peaks); },
                                      [&] { measuredLoudness = measure (*loudness); });
    else
        measuredLoudness = measure (*loudness);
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
