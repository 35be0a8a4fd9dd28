#include "LoudnessAnalyzer.h"

#include "StreamingMeterProcessor.h"

#include <algorithm>

namespace lathewise
{
LoudnessAnalyzer::Result LoudnessAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                                    const std::atomic<bool>* cancel)
{
    const Result nothing{kNoLoudnessLufs, kNoLoudnessLufs, kNoLoudnessLufs};
    const int numFrames = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (numFrames <= 0 || numChannels <= 0 || ! (sampleRate > 0.0))
        return nothing;

    StreamingMeterProcessor meter;
    meter.prepare (sampleRate);

    // The command-line paths always measure under generation 1.
    constexpr unsigned long long kGeneration = 1;
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (std::min (numChannels, 2) - 1);
    for (int start = 0; start < numFrames; start += kBlockFrames)
    {
        if (cancel != nullptr && cancel->load (std::memory_order_acquire))
            return nothing;
        const int count = std::min (kBlockFrames, numFrames - start);
        meter.process (left + start, right + start, count, kGeneration);
    }

    return resultOf (meter.snapshot (0.0f, false));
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
