#include "DensityProfile.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
DensityProfile DensityProfile::of (const float* left, const float* right, int64_t frames, double sampleRate)
{
    DensityProfile profile;
    const auto window = std::max<int64_t> (1, static_cast<int64_t> (kWindowSec * sampleRate));
    profile.peaks.reserve (static_cast<size_t> (frames / window + 1));
    profile.powers.reserve (static_cast<size_t> (frames / window + 1));
    for (int64_t start = 0; start < frames; start += window)
    {
        const auto end = std::min (frames, start + window);
        float peak = 0.0f;
        double sum = 0.0;
        for (auto i = start; i < end; ++i)
        {
            const float l = left[i], r = right[i];
            peak = std::max ({peak, std::abs (l), std::abs (r)});
            sum += static_cast<double> (l) * l + static_cast<double> (r) * r;
        }
        profile.peaks.push_back (peak);
        profile.powers.push_back (static_cast<float> (sum / (2.0 * static_cast<double> (end - start))));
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
