#include "ToneProfile.h"

#include <cmath>

namespace lathewise
{
ToneBands::Curve ToneProfile::curveBetween (const ToneProfile& song, const ToneProfile& reference) noexcept
{
    ToneBands::Curve difference{};
    for (size_t b = 0; b < difference.size(); ++b)
        difference[b] = song.bandsDb[b] - reference.bandsDb[b];

    // A third-octave band alone is too narrow a feature to match (a single
    // note's partial can fill it); neighbours share a third of its weight.
    ToneBands::Curve smoothed{};
    const int last = ToneBands::kCount - 1;
    for (int b = 0; b <= last; ++b)
    {
        double sum = 0.5 * difference[static_cast<size_t> (b)];
        double weight = 0.5;
        for (const int neighbour : {b - 1, b + 1})
            if (neighbour >= 0 && neighbour <= last)
            {
                sum += 0.25 * difference[static_cast<size_t> (neighbour)];
                weight += 0.25;
            }
        smoothed[static_cast<size_t> (b)] = static_cast<float> (sum / weight);
    }
    return smoothed;
}

float ToneProfile::distanceDb (const ToneBands::Curve& curve) noexcept
{
    double sumSquares = 0.0;
    for (const float value : curve)
        sumSquares += static_cast<double> (value) * value;
    return static_cast<float> (std::sqrt (sumSquares / static_cast<double> (curve.size())));
}
} // namespace lathewise
