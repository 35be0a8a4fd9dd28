#include "Polyphase2x.h"

#include "Polyphase4x.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lathewise
{
namespace
{
constexpr double kCentreTap = 11.5; // between taps 11 and 12 of the 24-tap prototype
constexpr double kKaiserBeta = 8.0;
constexpr double kSincStretch = 0.5; // zero crossings every 2 taps: cutoff at the input Nyquist
constexpr double kTinyMagnitude = 1e-15;
} // namespace

Polyphase2x::PhaseTable Polyphase2x::designPhases()
{
    const double windowNorm = Polyphase4x::besselI0 (kKaiserBeta);

    std::array<double, kNumTaps> prototype{};
    for (int j = 0; j < kNumTaps; ++j)
    {
        const double t = static_cast<double> (j) - kCentreTap;
        const double u = kSincStretch * t;
        const double sinc =
            std::abs (u) < kTinyMagnitude ? 1.0 : std::sin (std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = t / kCentreTap;
        const double window =
            Polyphase4x::besselI0 (kKaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        prototype[static_cast<size_t> (j)] = sinc * window;
    }

    PhaseTable table{};
    for (int p = 0; p < kNumPhases; ++p)
    {
        auto& row = table[static_cast<size_t> (p)];
        for (int k = 0; k < kTapsPerPhase; ++k)
            row[static_cast<size_t> (k)] = prototype[static_cast<size_t> (p + kNumPhases * k)];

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
