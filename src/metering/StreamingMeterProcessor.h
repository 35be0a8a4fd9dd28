#pragma once

#include "core/TruePeakDetector.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lathewise
{
/** Measures a two-channel stream sample by sample and can be read at any moment:
    momentary (400 ms), short-term (3 s) and gated integrated loudness after
    ITU-R BS.1770-4 / EBU R128, a loudness range after EBU Tech 3342, per-channel
    sample and true peak (4x polyphase interpolation), 300 ms RMS and a 300 ms
    inter-channel correlation.

    Both channels are weighted 1.0. A mono source is fed as the same pointer for
    left and right, so it is measured as dual-mono (3.01 LU above a one-channel
    BS.1770 figure for the same samples).

    Gating works on two histograms of 0.001 LU bins (400 ms blocks every 100 ms
    for the integrated loudness, 3 s blocks every second for the range), so the
    gated readings cost the same whatever the length of the programme. Everything
    is sized in prepare: process allocates nothing. */
class StreamingMeterProcessor
{
public:
    /** One second-order section, transposed direct form II in double precision.
        The meter keeps its own rather than the stages' dsp/Biquad, which runs in
        float: the K-weighting runs in double with fused products so that the
        readings agree with the reference meter to the last hundredth of a LU,
        and metering depends on nothing above core. */
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        double process (double x) noexcept
        {
            // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y, each product
            // fused into the addition that follows it.
            const double y = std::fma (b0, x, z1);
            z1 = std::fma (-a1, y, std::fma (b1, x, z2));
            z2 = std::fma (-a2, y, b2 * x);
            // Flush decaying state before it turns denormal. A branch, never
            // taken while music plays, rather than a select: a select would
            // sit in the filter's sample-to-sample recurrence.
            if (std::abs (z1) < kStateFloor) [[unlikely]]
                z1 = flushed();
            if (std::abs (z2) < kStateFloor) [[unlikely]]
                z2 = flushed();
            return y;
        }

        static constexpr double kStateFloor = 1e-15;

    private:
        /** Zero, out of line, so the compiler keeps the branch. */
        [[gnu::noinline]] static double flushed() noexcept { return 0.0; }
    };

    /** Blocks whose loudness falls into one 0.001 LU interval. */
    struct PowerBin
    {
        unsigned long long count = 0;
        double sumPower = 0.0; // sum of the blocks' mean-square K-weighted powers
    };

    static constexpr int kHistogramBins = 90000; // -70 .. +20 LUFS
    static constexpr float kHistogramFloorLufs = -70.0f;
    static constexpr float kHistogramBinLu = 0.001f;
    using Histogram = std::vector<PowerBin>;

    struct Snapshot
    {
        unsigned long long generation = 0;
        unsigned long long samplesSinceReset = 0;
        float samplePeakDb[2] = {-100.0f, -100.0f};
        float rmsDb[2] = {-100.0f, -100.0f};
        float truePeakDb[2] = {-100.0f, -100.0f};
        float momentaryLufs = -100.0f;
        float shortTermLufs = -100.0f;
        float integratedLufs = -100.0f;
        float loudnessRangeLu = 0.0f;
        float correlation = 0.0f;
        float auxValue = 0.0f;
        bool momentaryValid = false;
        bool shortTermValid = false;
        bool integratedValid = false;
        bool loudnessRangeValid = false;
        bool correlationValid = false;
        bool hasAudio = false;
        bool wasReset = false;
    };

    /** The readings a measurement computes, to be combined with |; a caller
        asks for what it reads and pays only for that. The sample peak is
        always measured. A reading not asked for reports its "not available"
        value (-100, 0, not valid). */
    enum Readings : unsigned
    {
        kSamplePeakOnly = 0,
        kIntegrated = 1u << 0, // K-weighting, momentary loudness and the gated integrated loudness
        kRange = 1u << 1,      // short-term loudness and the loudness range (with kIntegrated)
        kTruePeak = 1u << 2,   // 4x interpolated true peak
        kLevels = 1u << 3,     // 300 ms RMS and correlation
        kAllReadings = (1u << 4) - 1u,
        /** The short-term loudness at every point of the timeline set with
            setTimeline (with kIntegrated); never part of kAllReadings, since
            it needs the timeline's points. */
        kTimeline = 1u << 4,
    };

    /** Chooses the readings of the measurements that follow (all by default);
        call it before feeding audio. */
    void setReadings (unsigned readings) noexcept { measured = readings; }

    /** Reads the short-term loudness every hopFrames frames from the start of
        the measurement and once more at its end (finishTimeline), into points
        values; with kTimeline among the readings. Call it before feeding
        audio: it allocates. */
    void setTimeline (int64_t hopFrames, int points);

    /** The reading at the end of the stream, where the last point ends (also
        every point the stream ended before); later frames are not read. */
    void finishTimeline() noexcept;

    /** LUFS of the 3 s before each point's end (silence before the start
        counted in, as a meter running before the song would); -100 where
        there was no power. */
    const std::vector<float>& getTimelineShortTermLufs() const noexcept { return timelineLufs; }

    /** Sets up lengths, rings, histograms and the interpolation table for the
        rate (at least 8000 Hz) and starts a measurement under generation 0. */
    void prepare (double sampleRate);

    /** Starts a new measurement under the given generation token. */
    void reset (unsigned long long generation);

    /** Feeds numSamples frames. A generation different from the current one
        starts a new measurement first. Does nothing before prepare, for null
        pointers or for numSamples <= 0. */
    void process (const float* left, const float* right, int numSamples, unsigned long long generation);

    /** The per-sample peak step of one channel (0 = left, 1 = right). */
    void processTruePeak (int channel, double sample);

    /** Reads every value. Clears the was-reset flag afterwards, and the four peak
        holds too when resetPeaks is true. */
    Snapshot snapshot (float auxValue, bool resetPeaks);

    /** Gated integrated loudness, -100 when no block passes the gates. */
    float integratedLufs() const;

    /** The 400 ms blocks measured so far, by loudness: what the integrated
        loudness is gated from, for a programme of several streams gated as one. */
    const Histogram& blocks() const noexcept { return momentaryHistogram; }

    /** The integrated loudness of blocks gated as the integrated loudness
        gates them, -100 when none passes. */
    static float integratedLufsOf (const Histogram& blocks);
    float loudnessRangeLu (bool& valid) const;

    static Biquad makeKWeightingShelf (double sampleRate);
    static Biquad makeKWeightingHighPass (double sampleRate);

    /** 10 log10(power) - 0.691, or -100 for a power that is not positive. */
    static float powerToLufs (double power);
    /** 20 log10(amplitude), or -100 for an amplitude that is not positive. */
    static float amplitudeToDb (double amplitude);

    /** Enters one block of the given mean power; blocks at or below -70 LUFS
        are not entered, blocks at +20 LUFS or above go into the last bin. */
    static void addToHistogram (Histogram& histogram, double power);
    static bool absoluteHistogramMean (const Histogram& histogram, double& meanPower, unsigned long long& count);
    /** Mean power and count of the bins above the absolute-gated loudness plus
        relativeGateLu (a bin counts whole); false with 0, 0 when none. */
    static bool gatedHistogramMean (const Histogram& histogram, float relativeGateLu, double& meanPower,
                                    unsigned long long& count);
    static float loudnessRangeFromHistogram (const Histogram& histogram, bool& valid);
    static float calculateLoudnessRangeFromShortTermLufs (const float* values, size_t count, bool& valid);

    /** Bin edges and centres in LUFS, computed in float as the binning does. */
    static float binUpperEdgeLufs (int bin) noexcept;
    static float binCentreLufs (int bin) noexcept;

private:
    static int lengthFromSeconds (double seconds, double rate);
    static int binIndex (float lufs) noexcept;
    void resetHistory() noexcept;

    // A ring of per-sample values with a running sum updated by (new - old).
    struct Ring
    {
        std::vector<double> values;
        double sum = 0.0;
        int index = 0;
        int fill = 0;

        void clear() noexcept;
        bool isFull() const noexcept { return fill == static_cast<int> (values.size()); }

        /** The ring's place and sum as locals for a run of pushes (each adds
            the new value less the one it replaces to the sum); store puts
            them back. */
        struct Cursor
        {
            explicit Cursor (Ring& ring) noexcept
                : values (ring.values.data()), size (static_cast<int> (ring.values.size())), sum (ring.sum),
                  index (ring.index), fill (ring.fill)
            {
            }

            void push (double value) noexcept
            {
                auto& slot = values[index];
                sum += value - slot;
                slot = value;
                if (++index == size)
                    index = 0;
                if (fill < size)
                    ++fill;
            }

            void store (Ring& ring) const noexcept
            {
                ring.sum = sum;
                ring.index = index;
                ring.fill = fill;
            }

            double* values;
            int size;
            double sum;
            int index;
            int fill;
        };
    };

    void holdTruePeaks (const float* left, const float* right, int numSamples) noexcept;
    void holdSamplePeaks (const float* left, const float* right, int numSamples) noexcept;
    void pushLevels (const float* left, const float* right, int numSamples) noexcept;
    void pushLoudness (const float* left, const float* right, int numSamples, bool shortTermRing) noexcept;
    void closeHop() noexcept;
    void readTimelinePoint() noexcept;

    void truePeakStep (int channel, double x) noexcept
    {
        holdPeaks (static_cast<size_t> (channel), x, truePeaks.detectOne (channel, x));
    }

    void holdPeaks (size_t ch, double x, double truePeak) noexcept
    {
        // `>` tests keep a NaN sample (and the NaN branches that follow it) out of the holds.
        const double magnitude = std::abs (x);
        if (magnitude > samplePeakHolds[ch])
            samplePeakHolds[ch] = magnitude;
        if (truePeak > truePeakHolds[ch])
            truePeakHolds[ch] = truePeak;
    }

    /** Frames whose true peaks process detects ahead of the sequential part. */
    static constexpr int kChunk = TruePeakDetector::kMaxRun;

    // Configuration
    unsigned measured = kAllReadings;
    double sampleRate = 48000.0;
    unsigned long long generation = 0;
    bool prepared = false;
    bool wasReset = false;
    unsigned long long samplesSinceReset = 0;

    // Lengths in samples
    int hopLength = 4800;
    int window300 = 14400;
    int window400 = 19200;
    int window3s = 144000;
    int hopCountdown = 4800;

    // K-weighting: shelf then high-pass, per channel
    std::array<Biquad, 2> shelves{};
    std::array<Biquad, 2> highPasses{};

    // Raw 300 ms rings (shared index and fill) and the K-weighted power rings
    std::vector<double> squaresLeft, squaresRight, products;
    double sumSquaresLeft = 0.0, sumSquaresRight = 0.0, sumProducts = 0.0;
    int index300 = 0;
    int fill300 = 0;
    Ring momentary, shortTerm;

    Histogram momentaryHistogram, shortTermHistogram;
    int shortTermHopCounter = 0;

    // The timeline: one short-term reading per hop of its own
    int64_t timelineHop = 0; // 0: no timeline
    int64_t timelineCountdown = 0;
    int timelineRead = 0; // points read so far
    std::vector<float> timelineLufs;

    // True and sample peaks
    TruePeakDetector truePeaks;
    std::array<double, 2> samplePeakHolds{};
    std::array<double, 2> truePeakHolds{};
};
} // namespace lathewise
