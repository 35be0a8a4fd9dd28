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
    applyPointers.assign (static_cast<size_t> (numChannels), nullptr);
    detectPointers.assign (static_cast<size_t> (numChannels), nullptr);
    detectedCapacity = std::max (1, maxBlockSize);
    detectedPeaks.assign (static_cast<size_t> (kDetectedBlocks) * static_cast<size_t> (detectedCapacity), 0.0);
    window.prepare (lookAheadSamples + 1);
    blockGainReductionDb.assign (static_cast<size_t> (std::max (1, maxBlockSize)), 0.0f);
    blockGains.assign (blockGainReductionDb.size(), 1.0);

    reset();
}

void TruePeakLimiter::reset()
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);
    detector.reset();
    detectedBlocks = 0;
    appliedBlocks = 0;
    window.reset();
    gain = 1.0;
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
    const int channels = beginLimiting (buffer);
    if (channels == 0)
        return;

    float tailMaxDb = 0.0f;
    int tailMaxIndex = -1;
    std::array<double, kChunk> peaks;
    for (int first = 0; first < n; first += kChunk)
    {
        const int count = std::min (kChunk, n - first);
        detectChunk (applyPointers.data(), channels, first, count, peaks.data());
        limitChunk (channels, first, count, peaks.data(), tailMaxDb, tailMaxIndex);
    }
    recordReductions (tailMaxDb, tailMaxIndex);
}

int TruePeakLimiter::beginLimiting (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    clearBlockStatistics (n);
    if (lookAheadSamples <= 0 || delayLines.empty() || n <= 0)
        return 0;
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    for (int k = 0; k < channels; ++k)
        applyPointers[static_cast<size_t> (k)] = buffer.getWritePointer (k); // also marks the buffer not silent
    return channels;
}

void TruePeakLimiter::detect (const juce::AudioBuffer<float>& buffer)
{
    // A block longer than the ring's is left to applyDetected whole.
    const int n = buffer.getNumSamples();
    if (lookAheadSamples <= 0 || delayLines.empty() || n <= 0 || n > detectedCapacity)
        return;
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    for (int k = 0; k < channels; ++k)
        detectPointers[static_cast<size_t> (k)] = buffer.getReadPointer (k);
    double* peaks = detectedPeaks.data() + static_cast<size_t> (detectedBlocks % kDetectedBlocks) * detectedCapacity;
    for (int first = 0; first < n; first += kChunk)
        detectChunk (detectPointers.data(), channels, first, std::min (kChunk, n - first), peaks + first);
    ++detectedBlocks;
}

void TruePeakLimiter::applyDetected (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (n > detectedCapacity)
    {
        process (buffer);
        return;
    }
    const int channels = beginLimiting (buffer);
    if (channels == 0)
        return;

    const double* detected =
        detectedPeaks.data() + static_cast<size_t> (appliedBlocks % kDetectedBlocks) * detectedCapacity;
    ++appliedBlocks;
    float tailMaxDb = 0.0f;
    int tailMaxIndex = -1;
    std::array<double, kChunk> peaks;
    for (int first = 0; first < n; first += kChunk)
    {
        const int count = std::min (kChunk, n - first);
        std::copy_n (detected + first, count, peaks.data());
        limitChunk (channels, first, count, peaks.data(), tailMaxDb, tailMaxIndex);
    }
    recordReductions (tailMaxDb, tailMaxIndex);
}

// count samples from first, whose true peaks are in peaks (made the target
// gains in place): the window minimum, the gain and the delayed output.
void TruePeakLimiter::limitChunk (int channels, int first, int count, double* peaks, float& tailMaxDb,
                                  int& tailMaxIndex) noexcept
{
    const double activeCeiling = enabled ? ceiling : emergencyCeiling;
    for (int i = 0; i < count; ++i)
        peaks[i] = peaks[i] > activeCeiling ? activeCeiling / peaks[i] : 1.0;

    // Down to the window minimum at once, back up with the release. The one
    // recursion of the limiter, on values held in registers.
    std::array<double, kChunk> gains;
    double g = gain;
    for (int i = 0; i < count; ++i)
    {
        const double windowMinimum = window.push (peaks[i]);
        const double released = std::fma (releaseCoefficient, g, (1.0 - releaseCoefficient) * windowMinimum);
        g = std::min (released, windowMinimum);
        gains[(size_t)i] = g;
    }
    gain = g;

    // The reductions in dB are taken after the call, four logarithms at a
    // time; samples past the kept length are measured here.
    for (int i = 0; i < count; ++i)
    {
        const int j = first + i;
        if (j < blockGainReductionCount)
            blockGains[static_cast<size_t> (j)] = gains[(size_t)i];
        else if (gains[(size_t)i] < 1.0)
        {
            const auto reductionDb = static_cast<float> (-Decibels::fromGain (gains[(size_t)i]));
            if (reductionDb > tailMaxDb)
            {
                tailMaxDb = reductionDb;
                tailMaxIndex = j;
            }
        }
    }

    delayAndApply (channels, first, count, gains.data());
}

// Each channel's samples swap with its delay line's, the delayed ones leaving
// scaled by their gains; the line is a ring, so in at most two straight runs.
void TruePeakLimiter::delayAndApply (int channels, int first, int count, const double* gains) noexcept
{
    int done = 0;
    while (done < count)
    {
        const int run = std::min (count - done, lookAheadSamples - delayPosition);
        for (int k = 0; k < channels; ++k)
        {
            float* samples = applyPointers[static_cast<size_t> (k)] + first + done;
            float* line = delayLines[static_cast<size_t> (k)].data() + delayPosition;
            for (int i = 0; i < run; ++i)
            {
                const float delayed = line[i];
                line[i] = samples[i];
                samples[i] = delayed * static_cast<float> (gains[done + i]);
            }
        }
        done += run;
        delayPosition = delayPosition + run == lookAheadSamples ? 0 : delayPosition + run;
    }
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

void TruePeakLimiter::detectChunk (const float* const* samples, int channels, int first, int count,
                                   double* peaks) noexcept
{
    std::fill_n (peaks, count, 0.0);
    for (int k = 0; k < channels; ++k)
        detector.detect (k, samples[k] + first, count, peaks);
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
