#include "TruePeakMeter.h"

#include "core/Decibels.h"

#include <cmath>
#include <limits>

namespace lathewise
{
TruePeakMeter::TruePeakMeter (int channels)
    : numChannels (std::max (channels, 1)), kernel (Polyphase4x::designPhases()),
      histories (static_cast<size_t> (numChannels)), positions (static_cast<size_t> (numChannels), 0)
{
}

void TruePeakMeter::reset()
{
    for (auto& h : histories)
        h.clear();
    std::fill (positions.begin(), positions.end(), 0);
    maximum = 0.0;
}

void TruePeakMeter::process (const juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* samples = buffer.getReadPointer (ch);
        auto& history = histories[static_cast<size_t> (ch)];
        int pos = positions[static_cast<size_t> (ch)];
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = static_cast<double> (samples[i]);
            const double* newest = history.store (pos, x);
            pos = pos == Polyphase4x::kTapsPerPhase - 1 ? 0 : pos + 1;
            // `>` keeps NaN out of the maximum.
            const double magnitude = std::abs (x);
            if (magnitude > maximum)
                maximum = magnitude;
            const double interpolated = kernel.largestMagnitude (newest);
            if (interpolated > maximum)
                maximum = interpolated;
        }
        positions[static_cast<size_t> (ch)] = pos;
    }
}

double TruePeakMeter::getMaxTruePeakDb() const
{
    return maximum > 0.0 ? Decibels::fromGain (maximum) : -std::numeric_limits<double>::infinity();
}
} // namespace lathewise
