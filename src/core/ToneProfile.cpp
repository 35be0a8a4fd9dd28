#include "ToneProfile.h"

#include <cmath>
#include <limits>

namespace lathewise
{
ToneBands::Curve ToneProfile::curveBetween (const ToneProfile& song, const ToneProfile& reference) noexcept
{
    ToneBands::Curve difference{};
    for (size_t b = 0; b < difference.size(); ++b)
        difference[b] = song.bandsDb[b] > kEmptyBandDb && reference.bandsDb[b] > kEmptyBandDb
                            ? song.bandsDb[b] - reference.bandsDb[b]
                            : std::numeric_limits<float>::quiet_NaN();

    // A third-octave band alone is too narrow a feature to match (a single
    // note's partial can fill it); neighbours share a third of its weight.
    ToneBands::Curve smoothed{};
    const int last = ToneBands::kCount - 1;
    for (int b = 0; b <= last; ++b)
    {
        const float centre = difference[static_cast<size_t> (b)];
        if (std::isnan (centre))
        {
            smoothed[static_cast<size_t> (b)] = centre;
            continue;
        }
        double sum = 0.5 * centre;
        double weight = 0.5;
        for (const int neighbour : {b - 1, b + 1})
            if (neighbour >= 0 && neighbour <= last && ! std::isnan (difference[static_cast<size_t> (neighbour)]))
            {
                sum += 0.25 * difference[static_cast<size_t> (neighbour)];
                weight += 0.25;
            }
        smoothed[static_cast<size_t> (b)] = static_cast<float> (sum / weight);
    }
    return smoothed;
}

ToneProfile ToneProfile::withinBandsOf (const ToneProfile& other) const noexcept
{
    auto restricted = *this;
    for (size_t b = 0; b < restricted.bandsDb.size(); ++b)
        if (! (other.bandsDb[b] > kEmptyBandDb))
            restricted.bandsDb[b] = kBandFloorDb;
    return restricted;
}

float ToneProfile::distanceDb (const ToneBands::Curve& curve) noexcept
{
    double sumSquares = 0.0;
    int compared = 0;
    for (const float value : curve)
        if (! std::isnan (value))
        {
            sumSquares += static_cast<double> (value) * value;
            ++compared;
        }
    return compared > 0 ? static_cast<float> (std::sqrt (sumSquares / compared)) : 0.0f;
}
} // namespace lathewise
