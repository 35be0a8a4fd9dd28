#include "HopTruePeaks.h"

#include "core/Decibels.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
/** Blocks left out between two metered stretches of a channel, at most,
    before they are metered as one: a stretch of its own interpolates
    2 kReachFrames more samples than its blocks. */
constexpr int kMergedGapBlocks = 2 * PreciseTruePeakMeter::kReachFrames / HopTruePeaks::kBlockFrames;

static_assert (HopTruePeaks::kBlockFrames >= PreciseTruePeakMeter::kReachFrames,
               "a block and its two neighbours hold every sample its points depend on");

float largestMagnitude (const float* samples, int64_t count) noexcept
{
    double largest = 0.0;
    VectorMath::holdLargestMagnitude (samples, static_cast<int> (count), largest);
    return static_cast<float> (largest);
}
} // namespace

HopTruePeaks::HopTruePeaks (std::vector<const float*> channelsToMeter, int64_t lengthToUse, int64_t hopFramesToUse,
                            int pointsToUse, float marginDb)
    : length (std::max<int64_t> (0, lengthToUse)), hopFrames (std::max<int64_t> (1, hopFramesToUse)),
      points (std::max (1, pointsToUse)),
      margin (static_cast<float> (Decibels::toGain (-static_cast<double> (std::max (0.0f, marginDb)))))
{
    for (const float* channel : channelsToMeter)
        if (std::find (channels.begin(), channels.end(), channel) == channels.end())
            channels.push_back (channel);
    hopPeaks.assign (static_cast<size_t> (points), 0.0f);
    // The last hop is the longest: it runs to the end, and past it by the reach.
    const int64_t lastFrom = static_cast<int64_t> (points - 1) * hopFrames;
    const int64_t longest = std::max (hopFrames, length + PreciseTruePeakMeter::kReachFrames - lastFrom);
    for (auto& worker : workers)
    {
        worker.meter.prepare (1);
        worker.blockPeaks.assign (channels.size(),
                                  std::vector<float> (static_cast<size_t> (longest / kBlockFrames + 3)));
    }
}

void HopTruePeaks::measureUpTo (int64_t available, int worker) noexcept
{
    auto& own = workers[static_cast<size_t> (std::clamp (worker, 0, kWorkers - 1))];
    for (int hop = nextHop.load(); hop < points;)
    {
        const bool last = hop == points - 1;
        const int64_t needed = last ? length : std::min (length, (hop + 1) * hopFrames + kBlockFrames);
        if (available < needed)
            return;
        // Take the hop unless the other worker took it first (hop then
        // holds the next one not taken).
        if (nextHop.compare_exchange_weak (hop, hop + 1))
            measureHop (hop++, own);
    }
}

void HopTruePeaks::measureHop (int hop, Worker& worker) noexcept
{
    const int64_t from = static_cast<int64_t> (hop) * hopFrames;
    const int64_t to = hop == points - 1 ? length + PreciseTruePeakMeter::kReachFrames : from + hopFrames;
    if (from >= to)
        return;
    // The hop's peak is at least its largest sample (the 8x points include
    // the samples themselves).
    float largestSample = 0.0f;
    for (size_t ch = 0; ch < channels.size(); ++ch)
        largestSample = std::max (largestSample, screenChannel (worker, ch, from, to));
    float peak = 0.0f;
    for (size_t ch = 0; ch < channels.size(); ++ch)
        peak = std::max (peak, meterRuns (worker, ch, from, to, largestSample * margin));
    hopPeaks[static_cast<size_t> (hop)] = peak;
}

float HopTruePeaks::screenChannel (Worker& worker, size_t ch, int64_t from, int64_t to) const noexcept
{
    auto& peaks = worker.blockPeaks[ch];
    const int64_t blocks = (to - from + kBlockFrames - 1) / kBlockFrames;
    const auto peakOf = [this, ch] (int64_t first, int64_t end)
    {
        first = std::clamp<int64_t> (first, 0, length);
        end = std::clamp<int64_t> (end, first, length);
        return largestMagnitude (channels[ch] + first, end - first);
    };
    peaks[0] = peakOf (from - kBlockFrames, from);
    float largest = 0.0f;
    for (int64_t b = 0; b < blocks; ++b)
    {
        const int64_t first = from + b * kBlockFrames;
        peaks[static_cast<size_t> (b + 1)] = peakOf (first, std::min (to, first + kBlockFrames));
        largest = std::max (largest, peaks[static_cast<size_t> (b + 1)]);
    }
    peaks[static_cast<size_t> (blocks + 1)] = peakOf (to, to + kBlockFrames);
    return largest;
}

float HopTruePeaks::meterRuns (Worker& worker, size_t ch, int64_t from, int64_t to, float threshold) noexcept
{
    const auto& peaks = worker.blockPeaks[ch];
    const int64_t blocks = (to - from + kBlockFrames - 1) / kBlockFrames;
    const auto metered = [&peaks, threshold] (int64_t b)
    {
        const auto i = static_cast<size_t> (b + 1);
        const float screen = std::max ({peaks[i - 1], peaks[i], peaks[i + 1]});
        return screen > 0.0f && screen >= threshold;
    };
    float peak = 0.0f;
    for (int64_t b = 0; b < blocks;)
    {
        if (! metered (b))
        {
            ++b;
            continue;
        }
        // A run of metered blocks, through gaps too short to pay for a start.
        int64_t end = b + 1;
        for (int64_t next = end; next < blocks && next <= end + kMergedGapBlocks; ++next)
            if (metered (next))
                end = next + 1;
        const int64_t runFrom = from + b * kBlockFrames;
        const int64_t runTo = std::min (to, from + end * kBlockFrames);
        peak = std::max (peak, worker.meter.peakBetween (channels[ch], length, runFrom, runTo));
        meteredFrames.fetch_add (runTo - runFrom, std::memory_order_relaxed);
        b = end;
    }
    return peak;
}

std::vector<float> HopTruePeaks::getHopPeaksDb() const
{
    return PreciseTruePeakMeter::peaksDb (hopPeaks);
}
} // namespace lathewise
