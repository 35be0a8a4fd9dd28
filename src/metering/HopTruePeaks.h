#pragma once

#include "PreciseTruePeakMeter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace lathewise
{
/** The true peak of every hop of a song held in memory, as the precise
    meter's hops read it (PreciseTruePeakMeter::setHops), at a fraction of
    its cost: a hop's peak lies where its largest samples are, so only the
    stretches near them are interpolated.

    Each hop is cut into blocks of kBlockFrames; a block's screen is the
    largest sample magnitude of it and of the blocks either side, which hold
    every sample its points depend on. A block is metered (precisely, bit for
    bit as a whole measurement) when its screen lies within the margin of
    the hop's largest sample, which the hop's peak is at least: a block left
    out would have to rise more than the margin above every sample around it
    to hold the peak. The margin is a little over 3 dB, what a sine at a
    quarter of the rate sampled 45 degrees from its crests rises above all of
    its samples, the most a steady tone does; real music's points rise at
    most about 1.2 dB above their neighbourhood, and on it this reads the
    precise meter's very values at a tenth to a half of its cost. A signal
    that rose further would read at most that much more below the precise
    meter's value. */
class HopTruePeaks
{
public:
    static constexpr int kBlockFrames = 64;
    static constexpr float kDefaultMarginDb = 3.1f;

    /** For channels (pointers to length samples each, which must outlive
        this; a channel given twice is metered once) on hops of hopFrames
        frames, points of them, the last one taking everything after it. */
    HopTruePeaks (std::vector<const float*> channels, int64_t length, int64_t hopFrames, int points,
                  float marginDb = kDefaultMarginDb);

    /** Two threads may meter at once, each as a worker of its own. */
    static constexpr int kWorkers = 2;

    /** Meters every hop no worker took yet whose samples and reach lie
        before frame available, as worker (0 or 1); measureUpTo (length)
        meters all. Two threads that meter as two workers share the hops out
        between them, each hop metered once, by whichever is free first.
        Allocates nothing. */
    void measureUpTo (int64_t available, int worker = 0) noexcept;

    /** 20 log10 of each hop's highest peak, -100 where it had none. */
    std::vector<float> getHopPeaksDb() const;

    /** The frames interpolated so far, over all channels. */
    int64_t getMeteredFrames() const noexcept { return meteredFrames.load(); }

private:
    /** What one thread meters with. */
    struct Worker
    {
        PreciseTruePeakMeter meter;
        // Per channel, the largest magnitude of each block of the hop, with
        // the block before the hop first and the block after it last.
        std::vector<std::vector<float>> blockPeaks;
    };

    void measureHop (int hop, Worker& worker) noexcept;
    /** Fills the worker's screens for channel ch over blocks of frames from .. to; the hop's largest sample. */
    float screenChannel (Worker& worker, size_t ch, int64_t from, int64_t to) const noexcept;
    float meterRuns (Worker& worker, size_t ch, int64_t from, int64_t to, float threshold) noexcept;

    std::vector<const float*> channels;
    int64_t length = 0;
    int64_t hopFrames = 1;
    int points = 1;
    float margin = 1.0f; // as a gain below 1
    std::atomic<int> nextHop{0};
    std::atomic<int64_t> meteredFrames{0};
    std::array<Worker, kWorkers> workers;
    std::vector<float> hopPeaks; // each written by the worker that took its hop
};
} // namespace lathewise
