#include "TruePeakLimiter.h"

#include "core/EngineLimits.h"

#include "core/Decibels.h"
#include "core/Oversampling.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
void TruePeakLimiter::prepare (double sampleRate, int channels, int maxBlockSize)
{
    numChannels = std::max (1, channels);

    // A rate that is not a positive finite number is treated as the lowest the
    // engine supports, so the lengths below stay meaningful.
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : EngineLimits::kMinSampleRateHz;
    lookAheadSamples = std::max (kMinLookAheadSamples, static_cast<int> (std::lround (kLookAheadSec * rate)));
    releaseCoefficient = std::exp (-1.0 / (kReleaseSec * rate));
    setEmergencyCeilingDbTP (emergencyCeilingDbTP);

    // The detection works at 176.4 or 192 kHz whatever the song's rate; the
    // export's closed loop on the precise 8x reading of the delivered file
    // still holds the ceiling the file is delivered under.
    detector.prepare (numChannels, Oversampling::factorFor (rate));
    const auto length = static_cast<size_t> (lookAheadSamples);
    delayLines.assign (static_cast<size_t> (numChannels), std::vector<float> (length, 0.0f));
    channelPointers.assign (static_cast<size_t> (numChannels), nullptr);
    windowIndices.assign (length + 2, 0);
    windowGains.assign (length + 2, 1.0);
    blockGainReductionDb.assign (static_cast<size_t> (std::max (1, maxBlockSize)), 0.0f);
    blockGains.assign (blockGainReductionDb.size(), 1.0);

    reset();
}

void TruePeakLimiter::reset()
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    detector.reset();
    windowHead = 0;
    windowSize = 0;
    gain = 1.0;
    samplesSinceReset = 0;
    delayPosition = 0;

    maxGainReductionDb = 0.0f;
    blockMaxGainReductionDb = 0.0f;
    blockMaxGainReductionIndex = -1;
    std::fill (blockGainReductionDb.begin(), blockGainReductionDb.end(), 0.0f);
    blockGainReductionCount = 0;
}

void TruePeakLimiter::setCeilingDbTP (float ceilingDbTP)
{
    ceiling = Decibels::toGain (static_cast<double> (ceilingDbTP) - kMarginDb);
}

void TruePeakLimiter::setEmergencyCeilingDbTP (float ceilingDbTP)
{
    emergencyCeilingDbTP = ceilingDbTP;
    // 0 dBTP keeps the exact constant; a lowered ceiling has the margin taken
    // off as the requested ceiling has.
    emergencyCeiling = ceilingDbTP == kEmergencyCeilingDbTP
                           ? kEmergencyCeiling
                           : Decibels::toGain (static_cast<double> (ceilingDbTP) - kMarginDb);
}

void TruePeakLimiter::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
}

void TruePeakLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    clearBlockStatistics (n);
    if (lookAheadSamples <= 0 || delayLines.empty() || n <= 0)
        return;

    const int channels = std::min (buffer.getNumChannels(), numChannels);
    for (int k = 0; k < channels; ++k)
        channelPointers[static_cast<size_t> (k)] = buffer.getWritePointer (k); // also marks the buffer not silent

    const double activeCeiling = enabled ? ceiling : emergencyCeiling;
    const int windowLength = lookAheadSamples + 1;
    const int dequeCapacity = lookAheadSamples + 2;
    const auto wrap = [dequeCapacity] (int slot) { return slot >= dequeCapacity ? slot - dequeCapacity : slot; };

    float tailMaxDb = 0.0f;
    int tailMaxIndex = -1;
    std::array<double, kChunk> peaks;
    for (int j = 0; j < n; ++j)
    {
        const int inChunk = j % kChunk;
        if (inChunk == 0)
            detectChunk (channels, j, std::min (kChunk, n - j), peaks.data());
        const double peak = peaks[static_cast<size_t> (inChunk)];
        const double target = peak > activeCeiling ? activeCeiling / peak : 1.0;

        // Window minimum over the last L + 1 target gains: the L samples still in
        // the delay line plus the one leaving it now. Slots wrap by comparison,
        // not by division, which would cost more than the rest of the sample.
        const int64_t s = samplesSinceReset;
        while (windowSize > 0 && ! (windowGains[static_cast<size_t> (wrap (windowHead + windowSize - 1))] < target))
            --windowSize;
        const auto pushSlot = static_cast<size_t> (wrap (windowHead + windowSize));
        windowIndices[pushSlot] = s;
        windowGains[pushSlot] = target;
        ++windowSize;
        while (windowIndices[static_cast<size_t> (windowHead)] <= s - windowLength)
        {
            windowHead = windowHead + 1 == dequeCapacity ? 0 : windowHead + 1;
            --windowSize;
        }
        const double windowMinimum = windowGains[static_cast<size_t> (windowHead)];

        // Down to the window minimum at once, back up with the release.
        const double released = std::fma (releaseCoefficient, gain, (1.0 - releaseCoefficient) * windowMinimum);
        gain = std::min (released, windowMinimum);

        // The reductions in dB are taken after the loop, four logarithms at a
        // time; samples past the kept length are measured here.
        if (j < blockGainReductionCount)
            blockGains[static_cast<size_t> (j)] = gain;
        else if (gain < 1.0)
        {
            const auto reductionDb = static_cast<float> (-Decibels::fromGain (gain));
            if (reductionDb > tailMaxDb)
            {
                tailMaxDb = reductionDb;
                tailMaxIndex = j;
            }
        }

        const auto appliedGain = static_cast<float> (gain);
        const auto slot = static_cast<size_t> (delayPosition);
        for (int k = 0; k < channels; ++k)
        {
            float* samples = channelPointers[static_cast<size_t> (k)];
            auto& line = delayLines[static_cast<size_t> (k)];
            const float delayed = line[slot];
            line[slot] = samples[j];
            samples[j] = delayed * appliedGain;
        }

        ++samplesSinceReset;
        delayPosition = delayPosition + 1 == lookAheadSamples ? 0 : delayPosition + 1;
    }
    recordReductions (tailMaxDb, tailMaxIndex);
}

// Detection: the largest true peak of all channels for each of count samples
// from first. Advances the detector's histories.
void TruePeakLimiter::clearBlockStatistics (int numSamples) noexcept
{
    blockMaxGainReductionDb = 0.0f;
    blockMaxGainReductionIndex = -1;
    blockGainReductionCount = std::min (static_cast<int> (blockGainReductionDb.size()), std::max (numSamples, 0));
    std::fill_n (blockGainReductionDb.begin(), blockGainReductionCount, 0.0f);
}

void TruePeakLimiter::detectChunk (int channels, int first, int count, double* peaks) noexcept
{
    std::fill_n (peaks, count, 0.0);
    for (int k = 0; k < channels; ++k)
        detector.detect (k, channelPointers[static_cast<size_t> (k)] + first, count, peaks);
}

void TruePeakLimiter::recordReductions (float tailMaxDb, int tailMaxIndex) noexcept
{
    VectorMath::reductionsDb (blockGains.data(), blockGainReductionDb.data(), blockGainReductionCount);
    for (int j = 0; j < blockGainReductionCount; ++j)
    {
        const auto reductionDb = blockGainReductionDb[static_cast<size_t> (j)];
        if (reductionDb > blockMaxGainReductionDb)
        {
            blockMaxGainReductionDb = reductionDb;
            blockMaxGainReductionIndex = j;
        }
    }
    if (tailMaxDb > blockMaxGainReductionDb)
    {
        blockMaxGainReductionDb = tailMaxDb;
        blockMaxGainReductionIndex = tailMaxIndex;
    }
    maxGainReductionDb = std::max (maxGainReductionDb, blockMaxGainReductionDb);
}
} // namespace lathewise
