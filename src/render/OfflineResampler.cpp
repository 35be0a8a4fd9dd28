#include "OfflineResampler.h"

#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lathewise
{
namespace
{
constexpr double kSameRateToleranceHz = 1.0e-6;
constexpr double kFactorToleranceRatio = 1.0e-9;
constexpr double kPi = juce::MathConstants<double>::pi;

/** Kaiser window shape: about 125 dB of sidelobe rejection, which with a
    kernel of 2 x 96 lower-rate samples puts the stopband at the lower rate's
    Nyquist frequency and keeps the passband ripple near 1e-6. */
constexpr double kKaiserBeta = 12.8;
/** Fewest fractional phases of any table, for very narrow kernels. */
constexpr int kMinPhases = 16;
/** Taps are padded with zeros to a multiple of this: the dot product runs two
    accumulators of four lanes per channel. */
constexpr int kTapMultiple = VectorMath::kDotTapMultiple;

/** Kernel for one bandwidth. Row r (r = 0 .. phases - 1) holds the taps for an
    output position r / phases past an input sample, and its slope the
    difference to the next row (the last row's next is row 0 one input sample
    later), so a position w of the way from row r to row r + 1 takes
    row + w x slope. */
struct KernelTable
{
    int taps = 0;
    int phases = 0;
    /** Tap k weighs the input sample k - centre samples after floor(position). */
    int centre = 0;
    std::vector<float> rows;   // phases x taps, row-major
    std::vector<float> slopes; // phases x taps, row-major

    const float* row (int r) const noexcept { return rows.data() + offset (r); }
    const float* slope (int r) const noexcept { return slopes.data() + offset (r); }
    size_t offset (int r) const noexcept { return static_cast<size_t> (r) * static_cast<size_t> (taps); }
};

struct CacheEntry
{
    double bandwidthFactor = 1.0;
    std::unique_ptr<const KernelTable> table;
};

/** The process-wide table cache. Entries are only ever appended, and each table
    lives on the heap behind its own pointer, so a pointer taken under the lock
    stays valid after the lock is released, for the rest of the process. */
struct TableCache
{
    juce::CriticalSection lock;
    std::vector<CacheEntry> entries;
};

TableCache& tableCache()
{
    static TableCache cache;
    return cache;
}

/** The modified Bessel function of the first kind, order 0, by its power series
    (converges to double precision within 40 terms for the beta used here). */
double besselI0 (double x)
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 64 && term > 1.0e-17 * sum; ++k)
    {
        term *= quarterSquare / (static_cast<double> (k) * static_cast<double> (k));
        sum += term;
    }
    return sum;
}

/** The continuous kernel at t input samples from the output position: a sinc
    with its cutoff halfway between the passband edge and the lower Nyquist
    frequency, under a Kaiser window reaching zero at +-halfWidth. */
double kernelAt (double t, double cutoff, double halfWidth)
{
    const double x = t / halfWidth;
    if (std::abs (x) >= 1.0)
        return 0.0;
    const double window = besselI0 (kKaiserBeta * std::sqrt (1.0 - x * x)) / besselI0 (kKaiserBeta);
    const double u = 2.0 * cutoff * t;
    const double sinc = std::abs (u) < 1.0e-12 ? 1.0 : std::sin (kPi * u) / (kPi * u);
    return 2.0 * cutoff * sinc * window;
}

/** The table for bandwidth factor e = lower rate / source rate. The kernel
    spans 2 x 96 lower-rate samples, so 2 x 96 / e input samples; its bandwidth
    in input samples shrinks with e, and so do the phases it needs for the same
    interpolation error. Every row is normalised to unit DC gain. */
std::unique_ptr<const KernelTable> buildTable (double e)
{
    auto table = std::make_unique<KernelTable>();
    const int half = static_cast<int> (std::ceil (OfflineResampler::kHalfLengthAtLowerRate / e - 1.0e-9));
    table->taps = (2 * half + kTapMultiple - 1) / kTapMultiple * kTapMultiple;
    table->centre = half - 1;
    table->phases =
        std::max (kMinPhases, static_cast<int> (std::ceil (OfflineResampler::kFullBandPhases * e - 1.0e-9)));
    const double cutoff = 0.25 * e * (1.0 + OfflineResampler::kPassbandFraction); // cycles per input sample

    const auto taps = static_cast<size_t> (table->taps);
    const auto phases = static_cast<size_t> (table->phases);
    // Rows 0 .. phases in double; the last only for the slope of the one before.
    std::vector<double> values ((phases + 1) * taps);
    for (size_t r = 0; r <= phases; ++r)
    {
        double* row = values.data() + r * taps;
        const double fraction = static_cast<double> (r) / static_cast<double> (phases);
        double sum = 0.0;
        for (size_t k = 0; k < taps; ++k)
        {
            const double t = fraction + static_cast<double> (table->centre) - static_cast<double> (k);
            row[k] = kernelAt (t, cutoff, static_cast<double> (half));
            sum += row[k];
        }
        for (size_t k = 0; k < taps; ++k)
            row[k] /= sum;
    }
    table->rows.resize (phases * taps);
    table->slopes.resize (phases * taps);
    for (size_t i = 0; i < phases * taps; ++i)
    {
        table->rows[i] = static_cast<float> (values[i]);
        table->slopes[i] = static_cast<float> (values[i + taps] - values[i]);
    }
    return table;
}

const KernelTable& tableFor (double e)
{
    auto& cache = tableCache();
    const juce::ScopedLock scope (cache.lock);
    for (const auto& entry : cache.entries)
        if (std::abs (entry.bandwidthFactor - e) < kFactorToleranceRatio)
            return *entry.table;
    cache.entries.push_back ({e, buildTable (e)});
    return *cache.entries.back().table;
}

bool isPositiveFinite (double value) noexcept
{
    return std::isfinite (value) && value > 0.0;
}

} // namespace

int OfflineResampler::outputLengthFor (int numSamples, double sourceRate, double targetRate)
{
    if (numSamples <= 0 || ! isPositiveFinite (sourceRate) || ! isPositiveFinite (targetRate))
        return 0;
    // Product first, then the division, in double: an exact half stays exact
    // and rounds up.
    const double length = std::floor (targetRate * static_cast<double> (numSamples) / sourceRate + 0.5);
    if (! (length < static_cast<double> (std::numeric_limits<int>::max())))
        return 0;
    return static_cast<int> (length);
}

bool OfflineResampler::convert (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                                juce::AudioBuffer<float>& destination)
{
    if (! isPositiveFinite (sourceRate) || ! isPositiveFinite (targetRate))
        return false;
    if (source.getNumChannels() < 1)
        return false;
    if (std::abs (sourceRate - targetRate) < kSameRateToleranceHz)
    {
        destination.makeCopyOf (source);
        return true;
    }

    const int inputLength = source.getNumSamples();
    if (inputLength < 1)
        return false;
    const int outputLength = outputLengthFor (inputLength, sourceRate, targetRate);
    if (outputLength < 1)
        return false;

    const KernelTable& table = tableFor (std::min (sourceRate, targetRate) / sourceRate);
    const int channels = source.getNumChannels();
    destination.setSize (channels, outputLength, false, false, true);

    // Channels go in pairs, the odd one out alone: the same arithmetic per
    // channel either way.
    std::vector<float> gathered (2 * static_cast<size_t> (table.taps));
    const long long lastInput = inputLength - 1;
    for (int ch = 0; ch < channels; ch += 2)
    {
        const int count = std::min (2, channels - ch);
        for (int j = 0; j < outputLength; ++j)
        {
            // Product first, then the division: exact for whole-number rates, so
            // the position carries no drift over long songs.
            const double position = static_cast<double> (j) * sourceRate / targetRate;
            const double whole = std::floor (position);
            const double scaled = (position - whole) * static_cast<double> (table.phases);
            const int r = std::min (static_cast<int> (scaled), table.phases - 1);

            const long long first = static_cast<long long> (whole) - table.centre;
            const float* x[2] = {};
            for (int c = 0; c < count; ++c)
            {
                x[c] = source.getReadPointer (ch + c);
                if (first >= 0 && first + table.taps - 1 <= lastInput)
                {
                    x[c] += first;
                    continue;
                }
                // Near the ends the outside positions repeat the first or last sample.
                float* g = gathered.data() + static_cast<size_t> (c * table.taps);
                for (int k = 0; k < table.taps; ++k)
                    g[k] = x[c][std::clamp (first + k, 0LL, lastInput)];
                x[c] = g;
            }

            double y[2];
            // The same arithmetic per channel whether one or two run together.
            VectorMath::interpolatedDot (table.row (r), table.slope (r), scaled - r, x, count, table.taps, y);
            for (int c = 0; c < count; ++c)
                destination.setSample (ch + c, j, static_cast<float> (y[c]));
        }
    }
    destination.setNotClear();
    return true;
}

int OfflineResampler::cachedTableCount()
{
    auto& cache = tableCache();
    const juce::ScopedLock scope (cache.lock);
    return static_cast<int> (cache.entries.size());
}
} // namespace lathewise
