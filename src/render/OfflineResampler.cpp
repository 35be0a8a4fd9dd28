#include "OfflineResampler.h"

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
constexpr double kSincZero = 1.0e-9;
constexpr double kNormaliserFloor = 1.0e-12;

/** One kernel table: kNumPhases rows of kNumTaps taps, row-major. */
using KernelTable = std::vector<float>;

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

/** Row r interpolates at the fraction f = r / 1024 past an input sample. The
    sinc (scaled by the bandwidth factor e, so its cutoff is e x the source's
    Nyquist frequency) is evaluated at the distance between that output position
    and each input sample; a 4-term Blackman-Harris window over taps 0..255
    shapes it. Each row is normalised to unit DC gain. */
std::unique_ptr<const KernelTable> buildTable (double e)
{
    constexpr int taps = OfflineResampler::kNumTaps;
    constexpr int phases = OfflineResampler::kNumPhases;
    constexpr double pi = juce::MathConstants<double>::pi;

    auto table = std::make_unique<KernelTable> (static_cast<size_t> (taps * phases));
    std::vector<double> window (static_cast<size_t> (taps));
    for (int k = 0; k < taps; ++k)
    {
        const double theta = 2.0 * pi * static_cast<double> (k) / static_cast<double> (taps - 1);
        window[static_cast<size_t> (k)] =
            0.35875 - 0.48829 * std::cos (theta) + 0.14128 * std::cos (2.0 * theta) - 0.01168 * std::cos (3.0 * theta);
    }

    for (int r = 0; r < phases; ++r)
    {
        float* row = table->data() + static_cast<size_t> (r) * taps;
        const double f = static_cast<double> (r) / static_cast<double> (phases);
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double u = e * (f - static_cast<double> (k - OfflineResampler::kCentreTap));
            const double s = std::abs (u) < kSincZero ? 1.0 : std::sin (pi * u) / (pi * u);
            const double tap = window[static_cast<size_t> (k)] * e * s;
            row[k] = static_cast<float> (tap);
            sum += tap;
        }
        if (std::abs (sum) > kNormaliserFloor)
        {
            const auto divisor = static_cast<float> (sum);
            for (int k = 0; k < taps; ++k)
                row[k] = row[k] / divisor;
        }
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
    // Product first, then the division, in double.
    const double length = std::floor (targetRate * static_cast<double> (numSamples) / sourceRate);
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

    const double bandwidth = sourceRate > targetRate ? kDownsampleBandwidth * targetRate / sourceRate : 1.0;
    const KernelTable& table = tableFor (bandwidth);

    const int channels = source.getNumChannels();
    destination.setSize (channels, outputLength, false, false, true);

    const double step = sourceRate / targetRate;
    const int lastInput = inputLength - 1;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = source.getReadPointer (ch);
        float* y = destination.getWritePointer (ch);
        for (int j = 0; j < outputLength; ++j)
        {
            const double position = static_cast<double> (j) * step;
            const double whole = std::floor (position);
            const auto i = static_cast<long long> (whole);
            const int row = std::clamp (static_cast<int> ((position - whole) * kNumPhases), 0, kNumPhases - 1);
            const float* kernel = table.data() + static_cast<size_t> (row) * kNumTaps;
            const long long first = i - kCentreTap;

            double acc = 0.0;
            if (first >= 0 && first + kNumTaps - 1 <= lastInput)
            {
                const float* window = x + first;
                for (int k = 0; k < kNumTaps; ++k)
                    acc = std::fma (static_cast<double> (kernel[k]), static_cast<double> (window[k]), acc);
            }
            else
            {
                // Near the ends the outside positions repeat the first or last sample.
                for (int k = 0; k < kNumTaps; ++k)
                {
                    const auto index =
                        static_cast<int> (std::clamp (first + k, 0LL, static_cast<long long> (lastInput)));
                    acc = std::fma (static_cast<double> (kernel[k]), static_cast<double> (x[index]), acc);
                }
            }
            y[j] = static_cast<float> (acc);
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
