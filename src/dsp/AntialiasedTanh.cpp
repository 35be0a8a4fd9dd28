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

    const auto curve = [&] (double u) { return (std::tanh (k * u + b) - tanhBias) / (k * slope); };
    const auto antiderivative = [&] (double u) { return (logCosh (k * u + b) - k * u * tanhBias) / (k * k * slope); };

    const auto xd = static_cast<double> (x);
    const auto pd = static_cast<double> (previousInput);
    double y;

    if (!hasPrevious)
    {
        y = curve (xd);
        antiderivativeKnown = false;
    }
    else if (std::abs (xd - pd) < kMidpointThreshold)
    {
        const auto midpoint = static_cast<float> ((xd + pd) / 2.0);
        y = curve (static_cast<double> (midpoint));
        antiderivativeKnown = false;
    }
    else
    {
        const auto fp = (antiderivativeKnown && antiderivativeDrive == k && antiderivativeBias == b)
                            ? previousAntiderivative
                            : antiderivative (pd);
        const auto fx = antiderivative (xd);
        y = (fx - fp) / (xd - pd);

        antiderivativeKnown = true;
        antiderivativeDrive = k;
        antiderivativeBias = b;
        previousAntiderivative = fx;
    }

    previousInput = x;
    hasPrevious = true;
    return static_cast<float> (y);
}

void AntialiasedTanh::setPreviousInput (float x) noexcept
{
    previousInput = x;
    hasPrevious = true;
    antiderivativeKnown = false;
}

void AntialiasedTanh::reset () noexcept
{
    previousInput = 0.0f;
    hasPrevious = false;
    antiderivativeKnown = false;
}
} // namespace lathewise
