/*
 * Evaluates a biased tanh curve directly and averages it over an interval numerically, giving
 * expected values that depend on no closed-form integral.
 */
#include "TanhCurveOracle.h"

#include <algorithm>
#include <cmath>

namespace lathewise::test
{
double tanhCurve (double u, double drive, double bias)
{
    const auto k = std::max (drive, 0.05);
    const auto g = std::max (1.0 - std::tanh (bias) * std::tanh (bias), 1.0e-6);
    return (std::tanh (k * u + bias) - std::tanh (bias)) / (k * g);
}

double tanhCurveMean (double from, double to, double drive, double bias)
{
    if (from == to)
        return tanhCurve (from, drive, bias);

    // Simpson's weights run 1, 4, 2, ..., 4, 1, which needs an even interval count. A descending
    // step works too: h and the final divisor are both negative, so the signs cancel.
    constexpr int kIntervals = 4000; // even
    const auto h = (to - from) / kIntervals;
    long double sum = tanhCurve (from, drive, bias) + tanhCurve (to, drive, bias);
    for (int i = 1; i < kIntervals; ++i)
        sum += (i % 2 == 1 ? 4.0L : 2.0L) * tanhCurve (from + h * i, drive, bias);
    return static_cast<double> (sum * h / 3.0L / (to - from));
}
} // namespace lathewise::test
