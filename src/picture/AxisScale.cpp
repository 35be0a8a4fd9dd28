#include "AxisScale.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
double AxisScale::pixelOf (double value) const noexcept
{
    const auto position = [this] (double v) { return logarithmic ? std::log10 (v) : v; };
    const double span = position (high) - position (low);
    const double share = span != 0.0 ? (position (value) - position (low)) / span : 0.0;
    return pixelLow + share * (pixelHigh - pixelLow);
}

std::vector<double> AxisScale::ticks (double step) const
{
    std::vector<double> values;
    if (! (step > 0.0))
        return values;
    const double from = std::min (low, high), to = std::max (low, high);
    const double tolerance = step * 1e-6;
    for (double k = std::ceil ((from - tolerance) / step); k * step <= to + tolerance; k += 1.0)
        values.push_back (k * step == 0.0 ? 0.0 : k * step); // no "-0"
    return values;
}

double AxisScale::stepFor (const std::vector<double>& steps, double minSpacing) const noexcept
{
    for (const double step : steps)
        if (std::abs (pixelOf (low + step) - pixelOf (low)) >= minSpacing)
            return step;
    return steps.empty() ? 1.0 : steps.back();
}

void AxisScale::roundOut (double& low, double& high, double step, double minSpan, double floor, double ceiling)
{
    low = std::floor (low / step) * step;
    high = std::ceil (high / step) * step;
    while (high - low < minSpan)
    {
        // Widen on the side with room left, downward first.
        if (low - step >= floor)
            low -= step;
        else if (high + step <= ceiling)
            high += step;
        else
            break;
    }
    low = std::max (low, floor);
    high = std::min (high, ceiling);
    if (! (high > low))
        high = low + step;
}
} // namespace lathewise
