#include "StreamingMeterProcessor.h"

#include "core/EngineLimits.h"

#include "core/Decibels.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr double kMinSampleRate = EngineLimits::kMinSampleRateHz;
constexpr double kHopSec = 0.1;
constexpr double kWindow300Sec = 0.3;
constexpr double kWindow400Sec = 0.4;
constexpr double kWindow3Sec = 3.0;
constexpr int kHopsPerShortTermBlock = 10; // 3 s blocks every 1 s for the loudness range
// Both relative gates are offsets from the loudness of the absolute-gated mean, so they move with
// the programme: a mean of -23 LUFS puts them at -33 and -43 LUFS.
constexpr float kIntegratedRelativeGateLu = -10.0f;
constexpr float kRangeRelativeGateLu = -20.0f;
constexpr double kRangeLowPercentile = 0.1;
constexpr double kRangeHighPercentile = 0.95;
constexpr float kNoLevelDb = -100.0f;

// K-weighting: the BS.1770 pre-filter shelf and RLB high-pass, from their
// analogue prototypes so that any rate gets the same curve (at 48 kHz these are
// the tabulated coefficients).
constexpr double kShelfPiTimesFrequency = 5284.078578647624; // pi x 1681.974450955533 Hz
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;                 // +3.999843853973347 dB
constexpr double kShelfVb = 1.2587209302328275;                 // Vh ^ 0.4996667741545416
constexpr double kHighPassPiTimesFrequency = 119.8061151453059; // pi x 38.13547087602444 Hz
constexpr double kHighPassQ = 0.5003270373238773;

/** 10 log10(power) - 0.691 in double, the loudness of a mean-square K-weighted power. */
double loudnessOf (double power)
{
    return std::fma (10.0, std::log10 (power), -0.691);
}
} // namespace

//==============================================================================
StreamingMeterProcessor::Biquad StreamingMeterProcessor::makeKWeightingShelf (double rate)
{
    // The tangent pre-warps the corner frequency for the bilinear transform, so the analogue
    // corner lands on the same frequency at any rate. At the 8 kHz minimum the argument is about
    // 0.66, well below pi/2, so k stays finite and positive.
    const double k = std::tan (kShelfPiTimesFrequency / rate);
    const double kOverQ = k / kShelfQ;
    const double kSquared = k * k;
    const double d = 1.0 + kOverQ + kSquared;
    Biquad b;
    // The numerator and denominator both sum to 4 kSquared / d at DC, which gives unity gain
    // there; at Nyquist their ratio is kShelfVh, the full shelf boost.
    b.b0 = (kShelfVh + kShelfVb * kOverQ + kSquared) / d;
    b.b1 = 2.0 * (kSquared - kShelfVh) / d;
    b.b2 = (kShelfVh - kShelfVb * kOverQ + kSquared) / d;
    b.a1 = 2.0 * (kSquared - 1.0) / d;
    b.a2 = (1.0 - kOverQ + kSquared) / d;
    return b;
}

StreamingMeterProcessor::Biquad StreamingMeterProcessor::makeKWeightingHighPass (double rate)
{
    const double k = std::tan (kHighPassPiTimesFrequency / rate);
    const double kOverQ = k / kHighPassQ;
    const double kSquared = k * k;
    const double d = 1.0 + kOverQ + kSquared;
    Biquad b;
    // The numerator is a double zero at DC and is deliberately left undivided by d, matching the
    // tabulated filter. The gain near Nyquist is therefore d, about 1.005 at 48 kHz, and
    // normalising it would shift the readings.
    b.b0 = 1.0;
    b.b1 = -2.0;
    b.b2 = 1.0;
    b.a1 = 2.0 * (kSquared - 1.0) / d;
    b.a2 = (1.0 - kOverQ + kSquared) / d;
    return b;
}

float StreamingMeterProcessor::powerToLufs (double power)
{
    // The comparison is also false for NaN, so silence and an undefined power both read -100 and
    // the logarithm sees positive values only.
    return power > 0.0 ? static_cast<float> (loudnessOf (power)) : kNoLevelDb;
}

float StreamingMeterProcessor::amplitudeToDb (double amplitude)
{
    return amplitude > 0.0 ? static_cast<float> (Decibels::fromGain (amplitude)) : kNoLevelDb;
}

//==============================================================================
float StreamingMeterProcessor::binUpperEdgeLufs (int bin) noexcept
{
    // Bin 0 covers -70 to -69.999 LUFS, so the index is raised by one to reach the upper edge.
    return std::fma (static_cast<float> (bin + 1), kHistogramBinLu, kHistogramFloorLufs);
}

float StreamingMeterProcessor::binCentreLufs (int bin) noexcept
{
    return std::fma (static_cast<float> (bin) + 0.5f, kHistogramBinLu, kHistogramFloorLufs);
}

int StreamingMeterProcessor::binIndex (float lufs) noexcept
{
    // In float, as the bin edges are: floor((l + 70) / 0.001), the top bin
    // also taking everything louder (and an infinite power).
    const float position = std::floor ((lufs - kHistogramFloorLufs) / kHistogramBinLu);
    // Written as a negated test so that NaN and infinity also take this exit; converting either to
    // int would be undefined. The caller has to rule out values below the floor. For example,
    // -23.0005 LUFS gives position 46999.5 and lands in bin 46999, which spans -23.001 to -23.000.
    if (! (position < static_cast<float> (kHistogramBins - 1)))
        return kHistogramBins - 1;
    return static_cast<int> (position);
}

void StreamingMeterProcessor::addToHistogram (Histogram& histogram, double power)
{
    // The size test makes a histogram that has not been sized yet ignore the block, which keeps
    // the index below within range. A zero, negative or NaN power is dropped too.
    if (! (power > 0.0) || histogram.size() != static_cast<size_t> (kHistogramBins))
        return;
    const auto lufs = static_cast<float> (loudnessOf (power));
    // This is the absolute gate. Applying it on entry means later passes need no -70 LUFS test,
    // and it keeps the bin index from going negative.
    if (! (lufs > kHistogramFloorLufs))
        return;
    auto& bin = histogram[static_cast<size_t> (binIndex (lufs))];
    bin.count += 1;
    // The unrounded power is accumulated, so the bin width affects which blocks pass a gate but
    // not the mean of those that do.
    bin.sumPower += power;
}

bool StreamingMeterProcessor::absoluteHistogramMean (const Histogram& histogram, double& meanPower,
                                                     unsigned long long& count)
{
    unsigned long long total = 0;
    double sum = 0.0;
    for (const auto& bin : histogram)
    {
        total += bin.count;
        sum += bin.sumPower;
    }
    if (total == 0)
    {
        meanPower = 0.0;
        count = 0;
        return false;
    }
    meanPower = sum / static_cast<double> (total);
    count = total;
    return true;
}

bool StreamingMeterProcessor::gatedHistogramMean (const Histogram& histogram, float relativeGateLu, double& meanPower,
                                                  unsigned long long& count)
{
    // Both outputs are cleared up front so that either false return below leaves them at zero.
    meanPower = 0.0;
    count = 0;
    double absoluteMean = 0.0;
    unsigned long long absoluteCount = 0;
    if (! absoluteHistogramMean (histogram, absoluteMean, absoluteCount))
        return false;

    // powerToLufs floors at -100, so a mean that is not positive gates at -100 + offset.
    const float gate = powerToLufs (absoluteMean) + relativeGateLu;
    unsigned long long kept = 0;
    double keptPower = 0.0;
    for (int i = 0; i < kHistogramBins; ++i)
    {
        const auto& bin = histogram[static_cast<size_t> (i)];
        // A bin straddling the gate is kept whole because its upper edge is compared. With one
        // block at -20 and one at -40 LUFS, the mean power is about -22.97 LUFS and the gate
        // -32.97, so the quieter block drops out and the result is -20.
        if (bin.count != 0 && binUpperEdgeLufs (i) > gate)
        {
            kept += bin.count;
            keptPower += bin.sumPower;
        }
    }
    // Reached when the gate lies at or above the last bin's upper edge of +20 LUFS, as happens
    // with an infinite mean power.
    if (kept == 0)
        return false;
    meanPower = keptPower / static_cast<double> (kept);
    count = kept;
    return true;
}

float StreamingMeterProcessor::loudnessRangeFromHistogram (const Histogram& histogram, bool& valid)
{
    valid = false;
    double absoluteMean = 0.0;
    unsigned long long total = 0;
    // A range needs two blocks to span; with fewer, the result is 0 and valid stays false. The
    // same limit is applied again after the relative gate.
    if (! absoluteHistogramMean (histogram, absoluteMean, total) || total < 2)
        return 0.0f;

    const float gate = powerToLufs (absoluteMean) + kRangeRelativeGateLu;
    unsigned long long gated = 0;
    // This first pass just counts the surviving blocks, because the percentile ranks depend on
    // their total.
    for (int i = 0; i < kHistogramBins; ++i)
        if (binUpperEdgeLufs (i) > gate)
            gated += histogram[static_cast<size_t> (i)].count;
    if (gated < 2)
        return 0.0f;

    // Percentile ranks by floor, not round; both ends quantised to bin centres.
    const auto lowRank =
        static_cast<unsigned long long> (std::floor (static_cast<double> (gated - 1) * kRangeLowPercentile));
    // Ranks are zero-based. With 11 gated blocks, 10 x 0.1 gives rank 1 and 10 x 0.95 = 9.5 gives
    // rank 9, so the range runs from the second quietest to the tenth.
    const auto highRank =
        static_cast<unsigned long long> (std::floor (static_cast<double> (gated - 1) * kRangeHighPercentile));
    constexpr float kHalfBinLu = 0.0005f;
    unsigned long long running = 0;
    bool haveLow = false;
    float low = 0.0f;
    float high = 0.0f;
    for (int i = 0; i < kHistogramBins; ++i)
    {
        const float centre = binCentreLufs (i);
        // Centre plus half a bin is the upper edge, so this applies the relative gate again
        // without a second edge computation.
        if (! (centre + kHalfBinLu > gate))
            continue;
        running += histogram[static_cast<size_t> (i)].count;
        // A block of zero-based rank r sits in the first bin where the cumulative count exceeds r,
        // hence > and not >=.
        if (! haveLow && running > lowRank)
        {
            low = centre;
            haveLow = true;
        }
        // The high rank is not below the low one, so low is already set here, possibly from this
        // same bin, in which case the range is 0.
        if (running > highRank)
        {
            high = centre;
            break;
        }
    }
    valid = true;
    return std::max (high - low, 0.0f);
}

float StreamingMeterProcessor::calculateLoudnessRangeFromShortTermLufs (const float* values, size_t count, bool& valid)
{
    // Allocates a full histogram per call, so it does not belong on a real-time path. The values
    // are turned back into powers by inverting loudnessOf, which sends them through the same gates
    // as measured blocks. A null pointer leaves the histogram empty and the result not valid.
    Histogram histogram (static_cast<size_t> (kHistogramBins));
    if (values != nullptr)
        for (size_t i = 0; i < count; ++i)
            addToHistogram (histogram, std::pow (10.0, (static_cast<double> (values[i]) + 0.691) / 10.0));
    return loudnessRangeFromHistogram (histogram, valid);
}

//==============================================================================
int StreamingMeterProcessor::lengthFromSeconds (double seconds, double rate)
{
    // Rounds to the nearest sample: 0.1 s at 11025 Hz is 1102.5 and becomes 1103. The minimum of
    // one keeps the ring sizes and the divisors derived from them above zero.
    return std::max (1, static_cast<int> (std::lround (seconds * rate)));
}

void StreamingMeterProcessor::Ring::clear() noexcept
{
    // The old values must be zeroed along with the sum, because a push subtracts whatever its slot
    // holds. The size is kept, so nothing is allocated.
    std::fill (values.begin(), values.end(), 0.0);
    sum = 0.0;
    index = 0;
    fill = 0;
}

void StreamingMeterProcessor::prepare (double newSampleRate)
{
    // Rates below 8 kHz (and a rate that is not a finite number) measure as 8 kHz.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > kMinSampleRate ? newSampleRate : kMinSampleRate;

    // The lengths come before the buffers sized from them and before the closing reset, which
    // loads the hop countdown from hopLength and designs the filters for sampleRate.
    hopLength = lengthFromSeconds (kHopSec, sampleRate);
    window300 = lengthFromSeconds (kWindow300Sec, sampleRate);
    window400 = lengthFromSeconds (kWindow400Sec, sampleRate);
    window3s = lengthFromSeconds (kWindow3Sec, sampleRate);

    squaresLeft.assign (static_cast<size_t> (window300), 0.0);
    squaresRight.assign (static_cast<size_t> (window300), 0.0);
    products.assign (static_cast<size_t> (window300), 0.0);
    momentary.values.assign (static_cast<size_t> (window400), 0.0);
    shortTerm.values.assign (static_cast<size_t> (window3s), 0.0);
    momentaryHistogram.assign (static_cast<size_t> (kHistogramBins), PowerBin{});
    shortTermHistogram.assign (static_cast<size_t> (kHistogramBins), PowerBin{});
    truePeaks.prepare (2);

    prepared = true;
    reset (0);
}

void StreamingMeterProcessor::setTimeline (int64_t hopFrames, int points)
{
    timelineHop = std::max<int64_t> (1, hopFrames);
    timelineLufs.assign (static_cast<size_t> (std::max (points, 0)), kNoLevelDb);
    timelineCountdown = timelineHop;
    timelineRead = 0;
}

void StreamingMeterProcessor::readTimelinePoint() noexcept
{
    // The ring starts out as zeros, so before 3 s have passed the window
    // holds the silence before the song, as a meter running ahead of it does.
    if (timelineRead < static_cast<int> (timelineLufs.size()))
        timelineLufs[static_cast<size_t> (timelineRead++)] =
            powerToLufs (shortTerm.sum / static_cast<double> (window3s));
}

void StreamingMeterProcessor::finishTimeline() noexcept
{
    if (timelineHop == 0)
        return;
    // The last point ends with the stream, and so does any point a stream a
    // few frames shorter than the song's grid never reached.
    const int pending = static_cast<int> (timelineLufs.size()) - timelineRead;
    for (int i = 0; i < pending; ++i)
        readTimelinePoint();
    timelineHop = 0;
}

void StreamingMeterProcessor::resetHistory() noexcept
{
    std::fill (squaresLeft.begin(), squaresLeft.end(), 0.0);
    std::fill (squaresRight.begin(), squaresRight.end(), 0.0);
    std::fill (products.begin(), products.end(), 0.0);
    sumSquaresLeft = sumSquaresRight = sumProducts = 0.0;
    index300 = 0;
    fill300 = 0;
    momentary.clear();
    shortTerm.clear();
    // Both histograms are wiped in full, 90000 bins apiece. process pays this cost whenever its
    // generation token changes.
    std::fill (momentaryHistogram.begin(), momentaryHistogram.end(), PowerBin{});
    std::fill (shortTermHistogram.begin(), shortTermHistogram.end(), PowerBin{});
    truePeaks.reset();
    samplePeakHolds = {};
    truePeakHolds = {};
}

void StreamingMeterProcessor::reset (unsigned long long newGeneration)
{
    generation = newGeneration;
    // Stays set until a snapshot reports it, so two resets in a row between
    // snapshots still tell the reader that measured audio was discarded.
    wasReset = wasReset || samplesSinceReset > 0;
    samplesSinceReset = 0;
    hopCountdown = hopLength;
    shortTermHopCounter = 0;
    timelineCountdown = timelineHop;
    timelineRead = 0;
    resetHistory();
    for (size_t ch = 0; ch < 2; ++ch)
    {
        shelves[ch] = makeKWeightingShelf (sampleRate);
        highPasses[ch] = makeKWeightingHighPass (sampleRate);
    }
}

// Updates the peak holds alone: the sample enters neither the loudness and level windows nor
// samplesSinceReset. Other channel numbers are ignored, since the value indexes two-element
// arrays.
void StreamingMeterProcessor::processTruePeak (int channel, double sample)
{
    if (channel == 0 || channel == 1)
        truePeakStep (channel, sample);
}

void StreamingMeterProcessor::process (const float* left, const float* right, int numSamples,
                                       unsigned long long newGeneration)
{
    if (numSamples <= 0 || left == nullptr || right == nullptr || ! prepared)
        return;
    if (newGeneration != generation)
        reset (newGeneration);

    // Each reading runs over the samples on its own, in order: every hold
    // and every running sum sees the same values in the same order as a
    // sample-by-sample pass through all of them, so the figures are the same,
    // but each loop is short and keeps its state in registers. The hops cut
    // the block into runs, so each 400 ms and 3 s block is closed on the same
    // sample as before.
    if ((measured & kTruePeak) != 0)
        holdTruePeaks (left, right, numSamples);
    else
        holdSamplePeaks (left, right, numSamples);

    const bool timeline = (measured & kTimeline) != 0 && (measured & kIntegrated) != 0 && timelineHop > 0;
    const bool loudness = (measured & (kIntegrated | kRange)) != 0;
    const bool shortTermRing = (measured & kRange) != 0 || timeline;
    const bool levels = (measured & kLevels) != 0;
    for (int done = 0; done < numSamples;)
    {
        int run = std::min (numSamples - done, hopCountdown);
        if (timeline)
            run = static_cast<int> (std::min<int64_t> (run, timelineCountdown));
        if (levels)
            pushLevels (left + done, right + done, run);
        if (loudness)
            pushLoudness (left + done, right + done, run, shortTermRing);

        done += run;
        samplesSinceReset += static_cast<unsigned long long> (run);
        hopCountdown -= run;
        if (hopCountdown == 0)
            closeHop();
        if (timeline && (timelineCountdown -= run) == 0)
        {
            readTimelinePoint();
            timelineCountdown = timelineHop;
        }
    }
}

void StreamingMeterProcessor::holdTruePeaks (const float* left, const float* right, int numSamples) noexcept
{
    std::array<double, kChunk> truePeaksLeft{}, truePeaksRight{};
    for (int start = 0; start < numSamples; start += kChunk)
    {
        // Runs are capped at kChunk because that is the detector's longest run and the size of the
        // stack arrays.
        const int count = std::min (kChunk, numSamples - start);
        truePeaksLeft.fill (0.0);
        truePeaksRight.fill (0.0);
        truePeaks.detect (0, left + start, count, truePeaksLeft.data());
        truePeaks.detect (1, right + start, count, truePeaksRight.data());
        VectorMath::holdLargestMagnitude (left + start, count, samplePeakHolds[0]);
        VectorMath::holdLargestMagnitude (right + start, count, samplePeakHolds[1]);
        VectorMath::holdLargest (truePeaksLeft.data(), count, truePeakHolds[0]);
        VectorMath::holdLargest (truePeaksRight.data(), count, truePeakHolds[1]);
    }
}

void StreamingMeterProcessor::holdSamplePeaks (const float* left, const float* right, int numSamples) noexcept
{
    VectorMath::holdLargestMagnitude (left, numSamples, samplePeakHolds[0]);
    VectorMath::holdLargestMagnitude (right, numSamples, samplePeakHolds[1]);
}

void StreamingMeterProcessor::pushLevels (const float* left, const float* right, int numSamples) noexcept
{
    // Raw 300 ms rings for RMS and correlation (float products are exact in double).
    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = static_cast<double> (left[i]);
        const auto r = static_cast<double> (right[i]);
        // The three rings share one index and fill count, so their sums cover exactly the same
        // frames, as the correlation requires.
        const auto slot = static_cast<size_t> (index300);
        const double l2 = l * l;
        const double r2 = r * r;
        const double lr = l * r;
        // The outgoing value must be subtracted before its slot is overwritten. Replacing 0.25
        // with 0.09 lowers the sum by 0.16, with no need to add up the window again.
        sumSquaresLeft += l2 - squaresLeft[slot];
        squaresLeft[slot] = l2;
        sumSquaresRight += r2 - squaresRight[slot];
        squaresRight[slot] = r2;
        sumProducts += lr - products[slot];
        products[slot] = lr;
        if (++index300 == window300)
            index300 = 0;
        if (fill300 < window300)
            ++fill300;
    }
}

void StreamingMeterProcessor::pushLoudness (const float* left, const float* right, int numSamples,
                                            bool shortTermRing) noexcept
{
    // Local copies: stores into the rings could otherwise alias the filters'
    // memory and the running sums, and every sample would wait for a reload.
    auto shelfL = shelves[0], shelfR = shelves[1];
    auto highPassL = highPasses[0], highPassR = highPasses[1];
    Ring::Cursor momentaryBlock (momentary);
    Ring::Cursor shortTermBlock (shortTerm);
    for (int i = 0; i < numSamples; ++i)
    {
        const double kl = highPassL.process (shelfL.process (static_cast<double> (left[i])));
        const double kr = highPassR.process (shelfR.process (static_cast<double> (right[i])));
        const double power = std::fma (kl, kl, kr * kr);
        momentaryBlock.push (power);
        if (shortTermRing)
            shortTermBlock.push (power);
    }
    momentaryBlock.store (momentary);
    shortTermBlock.store (shortTerm);
    shelves[0] = shelfL;
    shelves[1] = shelfR;
    highPasses[0] = highPassL;
    highPasses[1] = highPassR;
}

void StreamingMeterProcessor::closeHop() noexcept
{
    // 400 ms blocks every 100 ms (75 % overlap) for the integrated loudness;
    // 3 s blocks every second for the range. Boundaries count from the last
    // reset.
    if (momentary.isFull())
        addToHistogram (momentaryHistogram, momentary.sum / static_cast<double> (window400));
    if (++shortTermHopCounter == kHopsPerShortTermBlock)
    {
        // The timeline fills the ring too; the range is read only when asked for.
        if (shortTerm.isFull() && (measured & kRange) != 0)
            addToHistogram (shortTermHistogram, shortTerm.sum / static_cast<double> (window3s));
        shortTermHopCounter = 0;
    }
    hopCountdown = hopLength;
}

//==============================================================================
float StreamingMeterProcessor::integratedLufs() const
{
    return integratedLufsOf (momentaryHistogram);
}

float StreamingMeterProcessor::integratedLufsOf (const Histogram& blocks)
{
    double mean = 0.0;
    unsigned long long count = 0;
    if (! gatedHistogramMean (blocks, kIntegratedRelativeGateLu, mean, count))
        return kNoLevelDb;
    return powerToLufs (mean);
}

float StreamingMeterProcessor::loudnessRangeLu (bool& valid) const
{
    return loudnessRangeFromHistogram (shortTermHistogram, valid);
}

StreamingMeterProcessor::Snapshot StreamingMeterProcessor::snapshot (float auxValue, bool resetPeaks)
{
    Snapshot s;
    s.generation = generation;
    s.samplesSinceReset = samplesSinceReset;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        s.samplePeakDb[ch] = amplitudeToDb (samplePeakHolds[ch]);
        s.truePeakDb[ch] = amplitudeToDb (truePeakHolds[ch]);
    }

    // RMS is reported before the 300 ms ring is full.
    if (fill300 >= 1)
    {
        const double sums[2] = {sumSquaresLeft, sumSquaresRight};
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const double meanSquare = sums[ch] / static_cast<double> (fill300);
            s.rmsDb[ch] = meanSquare > 0.0 ? amplitudeToDb (std::sqrt (meanSquare)) : kNoLevelDb;
        }
    }

    s.momentaryValid = momentary.isFull();
    if (s.momentaryValid)
        s.momentaryLufs = powerToLufs (momentary.sum / static_cast<double> (window400));
    s.shortTermValid = shortTerm.isFull() && (measured & kRange) != 0;
    if (s.shortTermValid)
        s.shortTermLufs = powerToLufs (shortTerm.sum / static_cast<double> (window3s));

    double gatedMean = 0.0;
    unsigned long long gatedCount = 0;
    s.integratedValid = gatedHistogramMean (momentaryHistogram, kIntegratedRelativeGateLu, gatedMean, gatedCount);
    if (s.integratedValid)
        s.integratedLufs = powerToLufs (gatedMean);

    s.loudnessRangeLu = loudnessRangeFromHistogram (shortTermHistogram, s.loudnessRangeValid);

    const double norm = std::sqrt (std::max (sumSquaresLeft * sumSquaresRight, 0.0));
    s.correlationValid = norm > 1e-14 && fill300 == window300;
    if (s.correlationValid)
        s.correlation = static_cast<float> (std::clamp (sumProducts / norm, -1.0, 1.0));

    s.auxValue = auxValue > 0.0f ? auxValue : 0.0f;
    s.hasAudio = samplesSinceReset > 0;
    s.wasReset = wasReset;

    wasReset = false;
    if (resetPeaks)
    {
        samplePeakHolds = {};
        truePeakHolds = {};
    }
    return s;
}
} // namespace lathewise
