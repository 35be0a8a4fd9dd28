/*
 * Designs second-order filter sections and evaluates their exact response, giving tests a
 * reference curve. Each design function reduces the frequency to the cosine and sine of its angle
 * and returns six coefficients without dividing them by a0. magnitudeAt evaluates those on the
 * unit circle, and cascadeMagnitudeDb multiplies the section magnitudes before converting to dB.
 */
#include "AnalyticBiquad.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace lathewise::test
{
namespace
{
struct Angle
{
    double cosW0, sinW0;
};

Angle angleOf (double sampleRate, double f0)
{
    const auto w0 = 2.0 * std::numbers::pi * f0 / sampleRate;
    return {std::cos (w0), std::sin (w0)};
}
} // namespace

double AnalyticBiquad::magnitudeAt (double frequencyHz, double sampleRate) const
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate); // z^-1
    const auto z2 = z1 * z1;
    // a0 has to stay in the denominator because the designs don't scale it to 1.
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

AnalyticBiquad AnalyticBiquad::peaking (double sampleRate, double f0, double q, double gainDb)
{
    const auto [c, s] = angleOf (sampleRate, f0);
    const auto alpha = s / (2.0 * q);
    // A is the square root of the linear gain, since the peak at f0 is alpha * A over alpha / A,
    // or A squared. For 6 dB, A is about 1.413 and the peak about 1.995.
    const auto A = std::pow (10.0, gainDb / 40.0);
    return {1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A};
}

AnalyticBiquad AnalyticBiquad::lowShelf (double sampleRate, double f0, double q, double gainDb)
{
    const auto [c, s] = angleOf (sampleRate, f0);
    const auto alpha = s / (2.0 * q);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto k = 2.0 * std::sqrt (A) * alpha;
    // At 0 Hz the b terms sum to 4 A^2 (1 - c) and the a terms to 4 (1 - c), so the gain is A^2;
    // at Nyquist the ratio is 1.
    return {A * ((A + 1.0) - (A - 1.0) * c + k), 2.0 * A * ((A - 1.0) - (A + 1.0) * c),
            A * ((A + 1.0) - (A - 1.0) * c - k), (A + 1.0) + (A - 1.0) * c + k,
            -2.0 * ((A - 1.0) + (A + 1.0) * c),  (A + 1.0) + (A - 1.0) * c - k};
}

AnalyticBiquad AnalyticBiquad::highShelf (double sampleRate, double f0, double q, double gainDb)
{
    const auto [c, s] = angleOf (sampleRate, f0);
    const auto alpha = s / (2.0 * q);
    const auto A = std::pow (10.0, gainDb / 40.0);
    const auto k = 2.0 * std::sqrt (A) * alpha;
    return {A * ((A + 1.0) + (A - 1.0) * c + k), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
            A * ((A + 1.0) + (A - 1.0) * c - k), (A + 1.0) - (A - 1.0) * c + k,
            2.0 * ((A - 1.0) - (A + 1.0) * c),   (A + 1.0) - (A - 1.0) * c - k};
}

AnalyticBiquad AnalyticBiquad::highPass (double sampleRate, double f0, double q)
{
    const auto [c, s] = angleOf (sampleRate, f0);
    const auto alpha = s / (2.0 * q);
    return {(1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
}

AnalyticBiquad AnalyticBiquad::lowPass (double sampleRate, double f0, double q)
{
    const auto [c, s] = angleOf (sampleRate, f0);
    const auto alpha = s / (2.0 * q);
    return {(1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha};
}

double cascadeMagnitudeDb (const std::vector<AnalyticBiquad>& sections, double frequencyHz, double sampleRate)
{
    // Starts at the neutral factor for a product. A section with zero response, such as a high
    // pass at 0 Hz, makes the result minus infinity.
    double product = 1.0;
    for (const auto& section : sections)
        product *= section.magnitudeAt (frequencyHz, sampleRate);
    return 20.0 * std::log10 (product);
}
} // namespace lathewise::test
