#pragma once

namespace lathewise::test
{
/** The slope-normalised, biased tanh curve of the saturating stages, written
    directly from its definition: s(u) = (tanh (k u + b) - tanh b) / (k g) with
    g = max (1 - tanh^2 b, 1e-6) and k = max (drive, 0.05). */
double tanhCurve (double u, double drive, double bias);

/** The mean of that curve over [from, to], by Simpson quadrature (no
    antiderivative involved): what an antiderivative anti-aliased evaluation
    of the step from one input to the next must return. from == to gives s. */
double tanhCurveMean (double from, double to, double drive, double bias);
} // namespace lathewise::test
