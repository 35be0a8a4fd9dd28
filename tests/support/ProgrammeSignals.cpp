/*
 * Sums a kick, bass, chord and hi-hat sample by sample under a slow swell, then scales both
 * channels by one common gain to reach the requested peak.
 */
#include "ProgrammeSignals.h"

#include <cmath>

namespace lathewise::test
{
juce::AudioBuffer<float> makeBeatProgramme (double sampleRate, double seconds, double peakDb, std::uint32_t seed)
{
    const int frames = static_cast<int> (std::lround (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (static_cast<juce::int64> (seed));
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    // At least 1, since it is the divisor of the modulo below; at 44.1 kHz a beat is 22050 frames.
    const int beat = std::max (1, static_cast<int> (0.5 * sampleRate));
    const int hatLength = static_cast<int> (0.04 * sampleRate);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / sampleRate;
        const int inBeat = i % beat;
        const double kickEnvelope = std::exp (-inBeat / (0.06 * sampleRate));
        // The kick's pitch falls from 140 Hz to 50 Hz as it decays.
        const double kick = 0.45 * kickEnvelope * std::sin (twoPi * (50.0 + 90.0 * kickEnvelope) * inBeat / sampleRate);
        const double bass = 0.18 * std::sin (twoPi * 55.0 * t);
        const double chord =
            0.07 * (std::sin (twoPi * 220.0 * t) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t));
        // Shifting by half a beat puts the hat between kicks: at 44.1 kHz it sounds for inBeat
        // 11025 to 12788. Random numbers are drawn only there.
        const double hat = ((inBeat + beat / 2) % beat) < hatLength ? 0.05 * (2.0 * random.nextDouble() - 1.0) : 0.0;
        const double swell = 0.75 + 0.25 * std::sin (twoPi * t / 20.0);
        buffer.setSample (0, i, static_cast<float> (swell * (kick + bass + chord + hat)));
        buffer.setSample (1, i, static_cast<float> (swell * (kick + bass + 0.9 * chord - hat)));
    }
    // The larger peak sets the gain for both channels, which preserves their balance; the test
    // below avoids dividing by zero for an empty buffer.
    const float peak = std::max (buffer.getMagnitude (0, 0, frames), buffer.getMagnitude (1, 0, frames));
    if (peak > 0.0f)
        buffer.applyGain (static_cast<float> (std::pow (10.0, peakDb / 20.0)) / peak);
    return buffer;
}
} // namespace lathewise::test
