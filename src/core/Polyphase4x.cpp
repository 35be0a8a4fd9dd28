#include "Polyphase4x.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lathewise
{
namespace
{
constexpr double kCentreTap = 23.5; // between taps 23 and 24 of the 48-tap prototype
constexpr double kKaiserBeta = 8.0;
constexpr double kSincStretch = 0.25; // zero crossings every 4 taps: cutoff at the input Nyquist
constexpr double kTinyMagnitude = 1e-15;
} // namespace

double Polyphase4x::besselI0 (double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 2; i <= 60; i += 2)
    {
        const double ratio = x / static_cast<double> (i);
        term *= ratio * ratio;
        sum += term;
        if (term < sum * 1e-18)
            break;
    }
    return sum;
}

Polyphase4x::PhaseTable Polyphase4x::designPhases()
{
    const double windowNorm = besselI0 (kKaiserBeta);

    std::array<double, kNumTaps> prototype{};
    for (int j = 0; j < kNumTaps; ++j)
    {
        const double t = static_cast<double> (j) - kCentreTap;
        const double u = kSincStretch * t;
        const double sinc =
            std::abs (u) < kTinyMagnitude ? 1.0 : std::sin (std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = t / kCentreTap;
        // The window stays above zero at the ends: the outermost taps weigh 1 / I0(beta).
        const double window = besselI0 (kKaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        prototype[static_cast<size_t> (j)] = sinc * window;
    }

    PhaseTable table{};
    for (int p = 0; p < kNumPhases; ++p)
    {
        auto& row = table[static_cast<size_t> (p)];
        for (int k = 0; k < kTapsPerPhase; ++k)
            row[static_cast<size_t> (k)] = prototype[static_cast<size_t> (p + kNumPhases * k)];

        // Each branch on its own gets unity DC gain (the raw sums exceed 1 by less
        // than 1e-4), so the filter's passband gain is 1 per branch, not 4.
        double sum = 0.0;
        for (double tap : row)
            sum += tap;
        if (std::abs (sum) > kTinyMagnitude)
            for (double& tap : row)
                tap /= sum;
    }
    return table;
}
} // namespace lathewise
