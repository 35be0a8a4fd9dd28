#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace lathewise
{
/** Converts a whole multichannel buffer from one sample rate to another in one
    call: a Kaiser-windowed sinc evaluated at the exact distance between each
    output position and the input samples around it, read from a table of
    fractional phases with linear interpolation between adjacent phases.

    The filter follows the lower of the two rates: flat (within about 1e-6) up
    to kPassbandFraction of its Nyquist frequency and more than 120 dB down just
    above that Nyquist frequency, so downsampling folds nothing audible back and
    upsampling leaves no images. Its length in input samples grows with the downsampling ratio, so
    the quality is the same at every ratio.

    Output frame j sits at input position j x sourceRate / targetRate: the
    kernel is symmetric about that position, so the conversion has no group
    delay (a click at source frame k peaks at target frame k x targetRate /
    sourceRate). Positions outside the source repeat its first or last sample.

    Kernel tables are built once per bandwidth and kept in a process-wide cache
    for the life of the process; the cache is the only state shared between
    threads, so conversions may run in parallel. One conversion runs on the
    machine's two cores: the output is made in chunks, each split between the
    two, every frame computed exactly as a single core would. */
class OfflineResampler
{
public:
    /** The share of the conversion done so far, 0 to 1. */
    using ProgressFunction = std::function<void (float)>;
    /** Returns true to stop the conversion. */
    using CancelFunction = std::function<bool()>;
    /** Told of output frames start .. start + count - 1 once they are final on
        every channel; false stops the conversion. */
    using FramesFunction = std::function<bool (int start, int count)>;

    /** Output frames between two progress reports and cancel checks. */
    static constexpr int kChunkFrames = 1 << 15;

    /** Passband edge as a fraction of the lower rate's Nyquist frequency
        (20.07 kHz at 44.1 kHz). */
    static constexpr double kPassbandFraction = 0.91;
    /** Half the kernel's length, in samples of the lower rate. */
    static constexpr int kHalfLengthAtLowerRate = 96;
    /** Fractional phases per input sample for a full-band kernel; narrower
        kernels (downsampling) need proportionally fewer. */
    static constexpr int kFullBandPhases = 1024;

    /** The nearest whole frame to numSamples x targetRate / sourceRate, an exact
        half rounding up; 0 when an argument is not a positive finite number or
        the length would not fit an int. */
    static int outputLengthFor (int numSamples, double sourceRate, double targetRate);

    /** Fills destination with source converted from sourceRate to targetRate (Hz),
        outputLengthFor frames long. Rates within 1e-6 Hz of each other give an
        exact copy. False, with destination untouched, for invalid rates, a source
        without channels or samples, or an empty result.

        progress (possibly empty) is called on the caller's thread after every
        chunk, rising to exactly 1 at the end; cancel (possibly empty) is polled
        there before every chunk, and once it returns true the conversion stops
        and returns false with destination emptied (no channels, no frames).
        frames (possibly empty) is called there too, for each chunk in order as
        soon as it is final, before the chunk's progress report, so a caller
        can pass the converted audio on while the rest is converted; when it
        returns false the conversion stops as for a cancel. */
    static bool convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                         juce::AudioBuffer<float>& destination, const ProgressFunction& progress = {},
                         const CancelFunction& cancel = {}, const FramesFunction& frames = {});

    /** The number of kernel tables built so far in this process (one per
        distinct bandwidth). */
    static int cachedTableCount();
};
} // namespace lathewise
