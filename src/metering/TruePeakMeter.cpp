/*
 * Keeps one running maximum over all channels: process feeds each channel to the detector in short
 * runs, and getMaxTruePeakDb converts the result to decibels.
 */
#include "TruePeakMeter.h"

#include "core/Decibels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lathewise
{
TruePeakMeter::TruePeakMeter (int channels) : numChannels (std::max (channels, 1))
{
    // Uses the clamped member, so a requested count of 0 still prepares one channel.
    detector.prepare (numChannels);
}

// Clears history and maximum together, as old history would leak into the next signal's first
// peaks.
void TruePeakMeter::reset()
{
    detector.reset();
    maximum = 0.0;
}

void TruePeakMeter::process (const juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    std::array<double, TruePeakDetector::kMaxRun> peaks;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* samples = buffer.getReadPointer (ch);
        for (int first = 0; first < numSamples; first += TruePeakDetector::kMaxRun)
        {
            // The last run may be shorter, so detect never reads past the buffer.
            const int count = std::min (TruePeakDetector::kMaxRun, numSamples - first);
            peaks.fill (0.0);
            detector.detect (ch, samples + first, count, peaks.data());
            // `>` keeps NaN out of the maximum.
            for (int j = 0; j < count; ++j)
                if (peaks[static_cast<size_t> (j)] > maximum)
                    maximum = peaks[static_cast<size_t> (j)];
        }
    }
}

double TruePeakMeter::getMaxTruePeakDb() const
{
    // A gain of 1.0 reads 0 dB; zero has no logarithm.
    return maximum > 0.0 ? Decibels::fromGain (maximum) : -std::numeric_limits<double>::infinity();
}
} // namespace lathewise
