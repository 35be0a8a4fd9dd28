/*
 * Fits a sine, a cosine and a constant to the samples in one pass that sums a 3 x 4 augmented
 * matrix, then solves it by elimination and converts the two wave coefficients to amplitude and
 * phase. With no samples the matrix stays zero and so does the result.
 */
#include "SineFit.h"

#include <array>
#include <cmath>
#include <numbers>

namespace lathewise::test
{
SineFit fitSine (const float* samples, int count, double sampleRate, double frequencyHz)
{
    // Normal equations of the three-column least-squares problem.
    std::array<std::array<double, 4>, 3> m{};
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    for (int i = 0; i < count; ++i)
    {
        const std::array<double, 3> basis{std::sin (w * i), std::cos (w * i), 1.0};
        for (size_t r = 0; r < 3; ++r)
        {
            for (size_t c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * static_cast<double> (samples[i]);
        }
    }

    // Gaussian elimination with partial pivoting.
    for (size_t col = 0; col < 3; ++col)
    {
        size_t pivot = col;
        for (size_t r = col + 1; r < 3; ++r)
            if (std::abs (m[r][col]) > std::abs (m[pivot][col]))
                pivot = r;
        std::swap (m[col], m[pivot]);
        for (size_t r = 0; r < 3; ++r)
        {
            // A zero pivot means the column adds nothing independent; skipping it avoids a
            // division by zero, and its coefficient becomes 0 below.
            if (r == col || m[col][col] == 0.0)
                continue;
            const double factor = m[r][col] / m[col][col];
            for (size_t c = col; c < 4; ++c)
                m[r][c] -= factor * m[col][c];
        }
    }

    std::array<double, 3> x{};
    for (size_t r = 0; r < 3; ++r)
        x[r] = m[r][r] != 0.0 ? m[r][3] / m[r][r] : 0.0;

    SineFit fit;
    fit.amplitude = std::hypot (x[0], x[1]);
    // a sin + b cos equals A sin(wi + p) with a = A cos p and b = A sin p, so a = 0, b = 1 gives a
    // phase of pi/2.
    fit.phaseRad = std::atan2 (x[1], x[0]);
    fit.offset = x[2];
    return fit;
}
} // namespace lathewise::test
