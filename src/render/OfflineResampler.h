#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise
{
/** Converts a whole multichannel buffer from one sample rate to another in one
    call: a 256-tap windowed-sinc interpolator with 1024 fractional phases per
    conversion ratio. The cutoff follows the lower of the two rates (94 % of the
    target's Nyquist frequency when downsampling, the source's Nyquist frequency
    otherwise). Kernel tables (1 MiB each) are built once per bandwidth factor and
    kept in a process-wide cache for the life of the process; the cache is the
    only state shared between threads, so conversions may run in parallel. */
class OfflineResampler
{
public:
    static constexpr int kNumTaps = 256;
    static constexpr int kNumPhases = 1024;
    /** Tap k weighs the input sample k - kCentreTap samples after floor(position). */
    static constexpr int kCentreTap = 127;
    /** Downsampling cutoff as a fraction of the target's Nyquist frequency. */
    static constexpr double kDownsampleBandwidth = 0.94;

    /** floor(targetRate x numSamples / sourceRate), or 0 when an argument is not a
        positive finite number or the length would not fit an int. */
    static int outputLengthFor (int numSamples, double sourceRate, double targetRate);

    /** Fills destination with source converted from sourceRate to targetRate (Hz).
        Rates within 1e-6 Hz of each other give an exact copy. False, with
        destination untouched, for invalid rates, a source without channels or
        samples, or an empty result. */
    static bool convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                         juce::AudioBuffer<float>& destination);

    /** The number of kernel tables built so far in this process (one per
        distinct bandwidth factor). */
    static int cachedTableCount();
};
} // namespace lathewise
