#pragma once

#include <vector>

namespace lathewise
{
/** One axis of a plot: a range of values drawn over a range of pixels
    (either way round), linear or logarithmic, and the round values it is
    labelled at. */
struct AxisScale
{
    double low = 0.0, high = 1.0;           // values at the two ends
    double pixelLow = 0.0, pixelHigh = 1.0; // where they are drawn
    bool logarithmic = false;

    double pixelOf (double value) const noexcept;

    /** Multiples of step from low to high (a little rounding either side included). */
    std::vector<double> ticks (double step) const;

    /** The first of steps whose ticks lie at least minSpacing pixels apart
        (the last when none does). */
    double stepFor (const std::vector<double>& steps, double minSpacing) const noexcept;

    /** A range around values from low to high, widened to multiples of step
        and to at least minSpan; never beyond floor and ceiling. */
    static void roundOut (double& low, double& high, double step, double minSpan, double floor, double ceiling);
};
} // namespace lathewise
