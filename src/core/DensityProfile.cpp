#include "DensityProfile.h"

#include "core/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lathewise
{
namespace
{
/** The sum of squares of n samples, in eight running sums the compiler can
    keep in one vector register. */
double sumOfSquares (const float* samples, int64_t n) noexcept
{
    constexpr int kLanes = 8;
    std::array<float, kLanes> lanes{};
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int lane = 0; lane < kLanes; ++lane)
            lanes[static_cast<size_t> (lane)] += samples[i + lane] * samples[i + lane];
    double sum = 0.0;
    for (const float lane : lanes)
        sum += lane;
    for (; i < n; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];
    return sum;
}
} // namespace

DensityProfile DensityProfile::of (const float* left, const float* right, int64_t frames, double sampleRate)
{
    DensityProfile profile;
    const auto window = std::max<int64_t> (1, static_cast<int64_t> (kWindowSec * sampleRate));
    profile.peaks.reserve (static_cast<size_t> (frames / window + 1));
    profile.powers.reserve (static_cast<size_t> (frames / window + 1));
    for (int64_t start = 0; start < frames; start += window)
    {
        const auto count = std::min (frames - start, window);
        double peak = 0.0;
        VectorMath::holdLargestMagnitude (left + start, static_cast<int> (count), peak);
        VectorMath::holdLargestMagnitude (right + start, static_cast<int> (count), peak);
        const double sum = sumOfSquares (left + start, count) + sumOfSquares (right + start, count);
        profile.peaks.push_back (static_cast<float> (peak));
        profile.powers.push_back (static_cast<float> (sum / (2.0 * static_cast<double> (count))));
    }
    return profile;
}

double DensityProfile::loudnessChangeDb (double gainDb, double ceilingDb, double peakOffsetDb) const
{
    const double gain = std::pow (10.0, gainDb / 20.0);
    const double ceiling = std::pow (10.0, (ceilingDb - peakOffsetDb) / 20.0);
    double before = 0.0, after = 0.0;
    for (size_t w = 0; w < peaks.size(); ++w)
    {
        const double raised = gain * peaks[w];
        const double held = raised > ceiling ? ceiling / raised : 1.0;
        before += powers[w];
        after += powers[w] * gain * gain * held * held;
    }
    return before > 0.0 && after > 0.0 ? 10.0 * std::log10 (after / before) : 0.0;
}
} // namespace lathewise
