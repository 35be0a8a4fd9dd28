#pragma once

#include "core/ProgressAndCancel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace lathewise
{
/** Converts a multichannel buffer from one sample rate to another, whole in
    one call (convert) or as its source arrives (Stream): a Kaiser-windowed sinc evaluated at the exact distance between
   each output position and the input samples around it, read from a table of fractional phases with linear
   interpolation between adjacent phases.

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
    using ProgressFunction = lathewise::ProgressFunction;
    /** Returns true to stop the conversion. */
    using CancelFunction = lathewise::CancelFunction;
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

    /** The same length for any source length, also where it would not fit an
        int; 0 for an argument that is not a positive finite number. */
    static long long outputFramesFor (long long numSamples, double sourceRate, double targetRate);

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

    /** One bandwidth's kernel in the process-wide cache; its layout is the
        resampler's own. */
    struct KernelTable;

    /** Receives output frames start .. start + count - 1, held in frames
        0 .. count - 1 of chunk, which it may change in place; false stops the
        conversion. */
    using ChunkFunction = std::function<bool (juce::AudioBuffer<float>& chunk, int start, int count)>;

    /** The conversion of a source that arrives a block at a time, as a render
        makes it: each chunk of kChunkFrames output frames (the last one
        shorter) is converted, split between the two cores, as soon as the
        source frames its kernels reach have arrived, and handed on in order.
        It holds a window of the source about two chunks' input long and one
        chunk of output, whatever the song's length, and every frame is the
        one convert makes, bit for bit. Rates within 1e-6 Hz of each other
        hand the source on unchanged. */
    class Stream
    {
    public:
        /** Sets up the conversion of sourceFrames frames of channels channels,
            each chunk going to chunks. False for invalid rates or counts, or
            an empty result. */
        bool prepare (int channels, int sourceFrames, double sourceRate, double targetRate, ChunkFunction chunks);

        /** Appends frames start .. start + count - 1 of the first channels of
            block and hands on every chunk they complete; the source's last
            frame completes the conversion. False when chunks stopped it, or
            for frames beyond the prepared length. */
        bool push (const juce::AudioBuffer<float>& block, int start, int count);

        /** True once every output frame was handed on. */
        bool finished() const noexcept { return prepared && nextOutput == outputLength; }

    private:
        bool appendAndConvert (const juce::AudioBuffer<float>& block, int start, int count);
        bool convertReadyChunks();
        bool passOn (const juce::AudioBuffer<float>& block, int start, int count);
        void convertChunk (int first, int end);
        /** The first source frame the kernel of output frame j reaches (may be
            negative). */
        long long firstInputOf (int j) const noexcept;

        const KernelTable* table = nullptr; // in the process-wide cache
        ChunkFunction chunks;
        double sourceRate = 0.0, targetRate = 0.0;
        int channels = 0;
        int sourceLength = 0, outputLength = 0;
        bool prepared = false, sameRate = false;
        juce::AudioBuffer<float> window; // source frames windowStart .. received - 1
        long long windowStart = 0, received = 0;
        juce::AudioBuffer<float> chunk;
        int nextOutput = 0, chunkFill = 0;
        std::vector<float> scratch[2];
    };

    /** The number of kernel tables built so far in this process (one per
        distinct bandwidth). */
    static int cachedTableCount();
};
} // namespace lathewise
