#include "PreciseTruePeakMeter.h"

#include "core/Decibels.h"
#include "core/Polyphase4x.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace lathewise
{
namespace
{
// Stage 1, input to 2x: 2 x 48 taps. A Kaiser window of N taps and beta
// 0.1102 (A - 8.7) has a stop band of A dB over a transition of
// (A - 7.95) / (14.36 N) of the rate: 96 taps give 77 dB over 0.95 to 1.05 of
// the input's Nyquist frequency, a pass-band ripple below 0.002 dB.
constexpr int kHalfHalfLength = 48;
constexpr double kHalfBeta = 7.5;
// Stage 2, 2x to 8x: 2 x 6 taps, stop band from 1.475 of the input's Nyquist
// frequency (the images of everything up to 0.525 of it).
constexpr int kQuarterHalfLength = 6;
constexpr double kQuarterBeta = 9.5;

constexpr int kHalfTaps = 2 * kHalfHalfLength;
constexpr int kQuarterTaps = 2 * kQuarterHalfLength;
constexpr int kHalfHistory = kHalfTaps - 1;
constexpr int kQuarterHistory = kQuarterTaps - 1;
constexpr int kTwiceChunk = 2 * PreciseTruePeakMeter::kChunk;
/** How far the 8x signal runs behind the input: the crest read at 2x
    position m of a chunk lies between input samples m / 2 - kLatenessFrames
    and the one after it (of the chunk's own numbering). */
constexpr int kLatenessFrames = kHalfHalfLength + kQuarterHalfLength / 2;
static_assert (kQuarterHalfLength % 2 == 0, "the 2x history holds whole input samples");
static_assert (PreciseTruePeakMeter::kReachFrames >= kHalfHalfLength + kQuarterHalfLength / 2 + 2,
               "a point's inputs lie within its reach");

// Outputs of one convolution run: four groups of two AVX vectors, each group a
// loop the compiler vectorises whole, so that eight independent chains of
// fused multiply-adds stay in registers and hide one another's latency (four
// leave the multiply-add units waiting on it half the time).
constexpr int kGroup = 16;
constexpr int kRun = 4 * kGroup;
// Refined peaks compared per step (one AVX vector).
constexpr int kLanes = 8;

// Enough silence to carry the last sample through both stages and the parabola
// (95 samples for stage 1, 3 for stage 2, one 8x point).
constexpr int kFlushFrames = 128;
constexpr double kNoLevelDb = -100.0;

static_assert (PreciseTruePeakMeter::kChunk % kRun == 0, "a chunk is a whole number of runs");

/** One branch of a Kaiser-windowed sinc interpolator cut off at the Nyquist
    frequency of its input: the 2 halfLength taps that give the signal
    `fraction` (0..1) of a sample after the input halfLength - 1 samples before
    the newest one, tap k weighing the input k samples after the oldest. The
    taps are normalised to a DC gain of exactly 1. */
std::vector<float> designBranch (int halfLength, double beta, double fraction)
{
    const double windowNorm = Polyphase4x::besselI0 (beta);
    std::vector<double> taps (static_cast<size_t> (2 * halfLength));
    double sum = 0.0;
    for (int k = 0; k < 2 * halfLength; ++k)
    {
        // Distance in input samples from tap k to the interpolated point; never
        // an integer, so the sinc never meets 0 / 0.
        const double t = static_cast<double> (halfLength - 1 - k) + fraction;
        const double r = t / static_cast<double> (halfLength);
        const double window = Polyphase4x::besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        const double tap = std::sin (std::numbers::pi * t) / (std::numbers::pi * t) * window;
        taps[static_cast<size_t> (k)] = tap;
        sum += tap;
    }
    std::vector<float> branch;
    for (double tap : taps)
        branch.push_back (static_cast<float> (tap / sum));
    return branch;
}

/** out[j] = sum over k of taps[k] in[j + k], for j < count (a multiple of
    kRun). Each output sums its products in tap order with fused multiply-adds
    from 0, whatever count is, so a reading does not depend on block sizes. The
    inner loop runs over kRun independent outputs, which the compiler turns
    into vector instructions. */
template <int Taps> void convolve (const float* taps, const float* in, int count, float* out) noexcept
{
    for (int j0 = 0; j0 < count; j0 += kRun)
    {
        float first[kGroup] = {};
        float second[kGroup] = {};
        float third[kGroup] = {};
        float fourth[kGroup] = {};
        for (int k = 0; k < Taps; ++k)
        {
            const float tap = taps[k];
            const float* x = in + j0 + k;
            for (int j = 0; j < kGroup; ++j)
                first[j] = std::fma (tap, x[j], first[j]);
            for (int j = 0; j < kGroup; ++j)
                second[j] = std::fma (tap, x[kGroup + j], second[j]);
            for (int j = 0; j < kGroup; ++j)
                third[j] = std::fma (tap, x[2 * kGroup + j], third[j]);
            for (int j = 0; j < kGroup; ++j)
                fourth[j] = std::fma (tap, x[3 * kGroup + j], fourth[j]);
        }
        std::memcpy (out + j0, first, sizeof (first));
        std::memcpy (out + j0 + kGroup, second, sizeof (second));
        std::memcpy (out + j0 + 2 * kGroup, third, sizeof (third));
        std::memcpy (out + j0 + 3 * kGroup, fourth, sizeof (fourth));
    }
}

/** The crest of the parabola through |left|, |centre|, |right| (equally
    spaced) when the centre is a local maximum, else |centre|. NaN input gives
    NaN, which the peak holds ignore. */
inline float refinedPeak (float left, float centre, float right) noexcept
{
    const float l = std::abs (left);
    const float c = std::abs (centre);
    const float r = std::abs (right);
    // The choice is a factor of 1 or 0 and all arithmetic runs on every path:
    // a selected expression would be moved into a branch, which keeps the loop
    // over many points from becoming vector instructions.
    const float crest = c >= l && c > r ? 1.0f : 0.0f;
    const float bend = 2.0f * c - l - r;
    const float slope = r - l;
    const float rise = slope * slope / (8.0f * std::fma (crest, bend, 1.0f - crest));
    return std::fma (crest, rise, c);
}

inline float largerOf (float a, float b) noexcept
{
    // `>` keeps a NaN b out of the hold.
    return b > a ? b : a;
}

int roundUpToRun (int count) noexcept
{
    return (count + kRun - 1) / kRun * kRun;
}
} // namespace

void PreciseTruePeakMeter::prepare (int numChannels)
{
    halfBranch = designBranch (kHalfHalfLength, kHalfBeta, 0.5);
    for (size_t b = 0; b < quarterBranches.size(); ++b)
        quarterBranches[b] = designBranch (kQuarterHalfLength, kQuarterBeta, 0.25 * static_cast<double> (b + 1));

    channels.assign (static_cast<size_t> (std::max (numChannels, 1)), Channel{});
    for (auto& c : channels)
    {
        c.input.resize (kHalfHistory + kChunk);
        c.halfPoints.resize (kChunk);
        c.twice.resize (kQuarterHistory + kTwiceChunk);
        // Slot 0 holds the previous chunk's last point of the branch.
        for (auto& points : c.quarterPoints)
            points.resize (1 + kTwiceChunk);
    }
    reset();
}

void PreciseTruePeakMeter::clear (Channel& c) noexcept
{
    std::fill (c.input.begin(), c.input.end(), 0.0f);
    std::fill (c.twice.begin(), c.twice.end(), 0.0f);
    for (auto& points : c.quarterPoints)
        std::fill (points.begin(), points.end(), 0.0f);
    c.peaks.fill (0.0f);
    c.position = 0;
}

void PreciseTruePeakMeter::reset()
{
    for (auto& c : channels)
        clear (c);
    std::fill (hopPeaks.begin(), hopPeaks.end(), 0.0f);
}

void PreciseTruePeakMeter::setHops (int64_t hopFramesToUse, int points)
{
    hopFrames = std::max<int64_t> (1, hopFramesToUse);
    hopPeaks.assign (static_cast<size_t> (std::max (points, 1)), 0.0f);
}

std::vector<float> PreciseTruePeakMeter::getHopPeaksDb() const
{
    return peaksDb (hopPeaks);
}

std::vector<float> PreciseTruePeakMeter::peaksDb (const std::vector<float>& peaks)
{
    std::vector<float> decibels;
    for (const float peak : peaks)
        decibels.push_back (peak > 0.0f ? static_cast<float> (Decibels::fromGain (static_cast<double> (peak)))
                                        : static_cast<float> (kNoLevelDb));
    return decibels;
}

void PreciseTruePeakMeter::process (const juce::AudioBuffer<float>& buffer)
{
    const int count = std::min (buffer.getNumChannels(), static_cast<int> (channels.size()));
    for (int ch = 0; ch < count; ++ch)
        processChannel (channels[static_cast<size_t> (ch)], buffer.getReadPointer (ch), buffer.getNumSamples());
}

void PreciseTruePeakMeter::processChannel (int channel, const float* samples, int numSamples) noexcept
{
    processChannel (channels[static_cast<size_t> (channel)], samples, numSamples);
}

void PreciseTruePeakMeter::flush()
{
    for (auto& c : channels)
        processChannel (c, nullptr, kFlushFrames);
}

double PreciseTruePeakMeter::getMaxTruePeakDb() const
{
    float largest = 0.0f;
    for (const auto& c : channels)
        for (float peak : c.peaks)
            largest = largerOf (largest, peak);
    return largest > 0.0f ? Decibels::fromGain (static_cast<double> (largest)) : kNoLevelDb;
}

void PreciseTruePeakMeter::processChannel (Channel& c, const float* samples, int numSamples) noexcept
{
    for (int done = 0; done < numSamples; done += kChunk)
    {
        const int count = std::min (kChunk, numSamples - done);
        float* fresh = c.input.data() + kHalfHistory;
        if (samples != nullptr)
            std::memcpy (fresh, samples + done, sizeof (float) * static_cast<size_t> (count));
        else
            std::fill (fresh, fresh + count, 0.0f);
        processChunk (c, count);
    }
}

void PreciseTruePeakMeter::processChunk (Channel& c, int count) noexcept
{
    // Stage 1: the point halfway between input[j + 47] and input[j + 48] for
    // each new sample j; stale values past count only fill the last run.
    convolve<kHalfTaps> (halfBranch.data(), c.input.data(), roundUpToRun (count), c.halfPoints.data());

    // The 2x signal: every input sample, then the point after it.
    float* twiceFresh = c.twice.data() + kQuarterHistory;
    for (int j = 0; j < count; ++j)
    {
        twiceFresh[2 * j] = c.input[static_cast<size_t> (j + kHalfHalfLength - 1)];
        twiceFresh[2 * j + 1] = c.halfPoints[static_cast<size_t> (j)];
    }

    // Stage 2: the points a quarter, a half and three quarters of the way from
    // twice[m + 5] to twice[m + 6].
    const int twiceCount = 2 * count;
    for (size_t b = 0; b < quarterBranches.size(); ++b)
        convolve<kQuarterTaps> (quarterBranches[b].data(), c.twice.data(), roundUpToRun (twiceCount),
                                c.quarterPoints[b].data() + 1);

    refineChunk (c, twiceCount);

    c.position += count;
    std::memmove (c.input.data(), c.input.data() + count, sizeof (float) * kHalfHistory);
    std::memmove (c.twice.data(), c.twice.data() + twiceCount, sizeof (float) * kQuarterHistory);
    auto& lastBranch = c.quarterPoints.back();
    lastBranch[0] = lastBranch[static_cast<size_t> (twiceCount)];
}

float PreciseTruePeakMeter::peakBetween (const float* samples, int64_t length, int64_t from, int64_t to) noexcept
{
    auto& c = channels.front();
    const auto savedHops = std::exchange (hopFrames, 0);
    windowFrom = from;
    windowTo = to;
    // From the start of the channel the zeroed histories are the silence
    // before it, as in a whole measurement; further in, kReachFrames samples
    // before from fill them with what a whole measurement holds there.
    const int64_t start = std::max<int64_t> (0, from - kReachFrames);
    const int64_t end = to + kLatenessFrames + kReachFrames;
    for (auto& peak : c.peaks)
        peak = 0.0f;
    c.position = start;
    for (int64_t at = start; at < end; at += kChunk)
    {
        const int count = static_cast<int> (std::min<int64_t> (kChunk, end - at));
        const int present = static_cast<int> (std::clamp<int64_t> (length - at, 0, count));
        float* fresh = c.input.data() + kHalfHistory;
        if (present > 0)
            std::memcpy (fresh, samples + at, sizeof (float) * static_cast<size_t> (present));
        std::fill (fresh + present, fresh + count, 0.0f);
        processChunk (c, count);
    }
    float largest = 0.0f;
    for (float peak : c.peaks)
        largest = largerOf (largest, peak);
    windowFrom = windowTo = 0;
    hopFrames = savedHops;
    clear (c);
    return largest;
}

void PreciseTruePeakMeter::refineWindow (Channel& c, int twiceCount) noexcept
{
    // The 2x positions of this chunk whose crests follow frames of the window;
    // a window from the first frame also takes the points before it, which a
    // whole measurement counts for its first hop.
    const auto toPosition = [&c] (int64_t frame) { return 2 * (frame - c.position + kLatenessFrames); };
    const int from =
        windowFrom <= 0 ? 0 : static_cast<int> (std::clamp<int64_t> (toPosition (windowFrom), 0, twiceCount));
    const int to = static_cast<int> (std::clamp<int64_t> (toPosition (windowTo), 0, twiceCount));
    if (from >= to)
        return;
    const auto peaks = crestsOf (c, from, to);
    for (size_t j = 0; j < peaks.size(); ++j)
        c.peaks[j] = largerOf (c.peaks[j], peaks[j]);
}

void PreciseTruePeakMeter::refineChunk (Channel& c, int twiceCount) noexcept
{
    if (windowTo > windowFrom)
    {
        refineWindow (c, twiceCount);
        return;
    }
    if (hopFrames > 0)
    {
        refineHops (c, twiceCount);
        return;
    }
    const auto peaks = crestsOf (c, 0, twiceCount);
    for (size_t j = 0; j < peaks.size(); ++j)
        c.peaks[j] = largerOf (c.peaks[j], peaks[j]);
}

void PreciseTruePeakMeter::refineHops (Channel& c, int twiceCount) noexcept
{
    const auto last = static_cast<int64_t> (hopPeaks.size()) - 1;
    for (int m = 0; m < twiceCount;)
    {
        // The run of crests that follow input samples of one hop.
        const int64_t frame = c.position + m / 2 - kLatenessFrames;
        const int64_t hop = std::clamp<int64_t> (frame < 0 ? 0 : frame / hopFrames, 0, last);
        const int end = hop == last ? twiceCount
                                    : static_cast<int> (std::min<int64_t> (
                                        twiceCount, 2 * ((hop + 1) * hopFrames - c.position + kLatenessFrames)));
        const auto peaks = crestsOf (c, m, end);
        float largest = 0.0f;
        for (size_t j = 0; j < peaks.size(); ++j)
        {
            c.peaks[j] = largerOf (c.peaks[j], peaks[j]);
            largest = largerOf (largest, peaks[j]);
        }
        auto& held = hopPeaks[static_cast<size_t> (hop)];
        held = largerOf (held, largest);
        m = end;
    }
}

std::array<float, 8> PreciseTruePeakMeter::crestsOf (const Channel& c, int from, int to) noexcept
{
    // The 8x signal at 2x position m is p0[m] (a 2x sample), p1[m], p2[m],
    // p3[m]; the point before p0[m] is p3[m - 1], the point after p3[m] is
    // p0[m + 1].
    const float* p0 = c.twice.data() + kQuarterHalfLength - 1;
    const float* p1 = c.quarterPoints[0].data() + 1;
    const float* p2 = c.quarterPoints[1].data() + 1;
    const float* p3 = c.quarterPoints[2].data() + 1;
    auto crestAt = [&] (int m) noexcept
    {
        return largerOf (largerOf (refinedPeak (p3[m - 1], p0[m], p1[m]), refinedPeak (p0[m], p1[m], p2[m])),
                         largerOf (refinedPeak (p1[m], p2[m], p3[m]), refinedPeak (p2[m], p3[m], p0[m + 1])));
    };

    // Held in a local array, one value per vector lane: the compiler cannot
    // tell that the channel's own array does not overlap the points.
    float peaks[kLanes] = {};
    int m0 = from;
    for (; m0 + kLanes <= to; m0 += kLanes)
        for (int j = 0; j < kLanes; ++j)
            peaks[j] = largerOf (peaks[j], crestAt (m0 + j));
    for (int m = m0; m < to; ++m)
        peaks[0] = largerOf (peaks[0], crestAt (m));
    std::array<float, 8> held{};
    std::copy (peaks, peaks + kLanes, held.begin());
    return held;
}
} // namespace lathewise
