#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lathewise
{
/** The inter-sample peak of finished audio, within 0.05 dB of the ideal
    band-limited peak for content up to 0.95 of the Nyquist frequency. It checks
    a delivered master against its ceiling; the streaming meter's 4x
    interpolation (the limiter's at 48 kHz and below, which interpolates less
    at higher rates) rolls off below Nyquist and reads dense, bright material
    low.

    Two interpolation stages reach 8x, then a parabola refines every local
    maximum of the 8x signal:
    - 2x: a Kaiser-windowed sinc cut off at the input's Nyquist frequency,
      96 taps, transition band 0.95 to 1.05 of Nyquist, about 77 dB stop band;
    - 2x to 8x: three 12-tap Kaiser-windowed sinc branches; the 2x signal has
      nothing between 0.525 and 1.475 of the input's Nyquist frequency, so a
      short filter reaches more than 90 dB there;
    - the parabola through a local maximum of |y| and its two neighbours on the
      8x grid: for a sine at 0.95 of Nyquist the grid alone can miss the crest
      by 0.15 dB, the parabola by less than 0.005 dB.
    The design is relative to the sample rate, so one meter serves every rate.
    Arithmetic is float: the longest sum has 96 terms, whose rounding (about
    1e-6 of full scale) is far below the 0.05 dB budget, and float runs twice
    as many lanes per vector instruction as double.

    Histories carry across process calls, so consecutive buffers are metered as
    one signal; the result does not depend on how the signal is cut into
    blocks. The interpolation runs 51 samples behind its input: flush
    after the last block pushes the end of the signal through. Everything is
    sized in prepare: process allocates nothing. */
class PreciseTruePeakMeter
{
public:
    /** Sizes the per-channel histories (a count below 1 makes one channel) and
        starts a measurement. */
    void prepare (int numChannels);

    /** Clears histories and the peak. */
    void reset();

    /** Meters min(buffer channels, meter channels) channels; the buffer is only read. */
    void process (const juce::AudioBuffer<float>& buffer);

    /** Meters numSamples samples of one channel (below the prepared count).
        Each channel keeps its own history, so two threads may meter two
        channels at once; the reading is taken once both are done. */
    void processChannel (int channel, const float* samples, int numSamples) noexcept;

    /** Feeds enough silence to every channel to bring the interpolation past
        the last sample processed. Call once after the last block. */
    void flush();

    /** 20 log10 of the highest interpolated peak on any channel, -100 before
        any non-zero sample. */
    double getMaxTruePeakDb() const;

    /** Also holds the highest peak of each hop of hopFrames input frames
        from the start of the measurement, in points holds (the last one
        taking everything after it, the flush included). Each interpolated
        point counts for the hop of the input sample it follows, so a hop's
        peak is that of the signal between its first sample and the next
        hop's. Call it before feeding audio: it allocates. */
    void setHops (int64_t hopFrames, int points);

    /** 20 log10 of each hop's highest peak, -100 where it had none. */
    std::vector<float> getHopPeaksDb() const;

    /** 20 log10 of each peak (gains), -100 for none. */
    static std::vector<float> peaksDb (const std::vector<float>& peaks);

    /** The highest interpolated peak among the points that follow samples
        from .. to - 1 of one channel of length samples (silence before and
        after them; from 0 also takes the points before the first sample):
        bit for bit what a measurement of the whole channel
        holds for those points, since every point depends only on the
        kReachFrames samples either side of it. It meters to - from +
        2 kReachFrames samples, not the whole channel, on the meter's first
        channel, which it leaves reset; allocates nothing. */
    float peakBetween (const float* samples, int64_t length, int64_t from, int64_t to) noexcept;

    /** Input samples the meter interpolates per inner run. */
    static constexpr int kChunk = 256;
    /** How far from its input sample a point's value reaches: the 2x stage's
        half length, the 8x stage's and the parabola's neighbours, rounded up. */
    static constexpr int kReachFrames = 56;

private:
    struct Channel
    {
        std::vector<float> input;                        // stage-1 history, then the chunk
        std::vector<float> halfPoints;                   // stage-1 output: the points between the inputs
        std::vector<float> twice;                        // stage-2 history, then the chunk at 2x
        std::array<std::vector<float>, 3> quarterPoints; // stage-2 output per branch
        std::vector<float> refined;                      // one chunk of refined 8x peaks
        std::array<float, 8> peaks{};                    // running maxima, one per vector lane
        int64_t position = 0;                            // input frames before the present chunk
    };

    static void clear (Channel& channel) noexcept;
    void processChannel (Channel& channel, const float* samples, int numSamples) noexcept;
    void processChunk (Channel& channel, int count) noexcept;
    void refineChunk (Channel& channel, int twiceCount) noexcept;
    void refineHops (Channel& channel, int twiceCount) noexcept;
    void refineWindow (Channel& channel, int twiceCount) noexcept;
    /** The largest crests of 2x positions from .. to - 1 of the chunk, one per vector lane. */
    static std::array<float, 8> crestsOf (const Channel& channel, int from, int to) noexcept;

    std::vector<float> halfBranch;                     // stage 1, 96 taps
    std::array<std::vector<float>, 3> quarterBranches; // stage 2, 12 taps each
    std::vector<Channel> channels;
    int64_t hopFrames = 0; // 0: no hops
    // The input frames whose points peakBetween holds; empty otherwise.
    int64_t windowFrom = 0, windowTo = 0;
    std::vector<float> hopPeaks;
};
} // namespace lathewise
