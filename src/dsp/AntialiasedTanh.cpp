#include "AntialiasedTanh.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr double kLn2 = 0.69314718055994530942;

// ln cosh v written so it cannot overflow for large |v|.
double logCosh (double v) noexcept
{
    const auto magnitude = std::abs (v);
    return magnitude + std::log1p (std::exp (-2.0 * magnitude)) - kLn2;
}
} // namespace

float AntialiasedTanh::process (float x, float drive, float bias) noexcept
{
    const auto k = std::max (static_cast<double> (drive), kMinDrive);
    const auto b = static_cast<double> (bias);

    if (b != biasOfShape)
    {
        biasOfShape = b;
        tanhBias = std::tanh (b);
        slope = std::max (1.0 - tanhBias * tanhBias, kMinSlope);
    }

    const auto xd = static_cast<double> (x);
    const auto pd = static_cast<double> (previousInput);
    const auto curve = [&] (double u) { return (std::tanh (k * u + b) - tanhBias) / (k * slope); };
    double y;

    if (! hasPrevious)
    {
        y = curve (xd);
        logCoshKnown = false;
    }
    else if (std::abs (xd - pd) < kMidpointThreshold)
    {
        const auto midpoint = static_cast<float> ((xd + pd) / 2.0);
        y = curve (static_cast<double> (midpoint));
        logCoshKnown = false;
    }
    else
    {
        // (F(x) - F(p)) / (x - p) with F(u) = (ln cosh (k u + b) - k u tanh b) / (k^2 g),
        // gathered over one division: a double division's latency sits on the
        // per-sample critical path, so two of them cost more than the logarithm.
        const auto lp = (logCoshKnown && logCoshDrive == k && logCoshBias == b) ? previousLogCosh
                                                                              : logCosh (k * pd + b);
        const auto lx = logCosh (k * xd + b);
        const auto dx = xd - pd;
        y = ((lx - lp) - k * dx * tanhBias) / (k * k * slope * dx);

        logCoshKnown = true;
        logCoshDrive = k;
        logCoshBias = b;
        previousLogCosh = lx;
    }

    previousInput = x;
    hasPrevious = true;
    return static_cast<float> (y);
}

void AntialiasedTanh::setPreviousInput (float x) noexcept
{
    previousInput = x;
    hasPrevious = true;
    logCoshKnown = false;
}

void AntialiasedTanh::reset () noexcept
{
    previousInput = 0.0f;
    hasPrevious = false;
    logCoshKnown = false;
}
} // namespace lathewise
