#include "BiquadDesigner.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace lathewise
{
BiquadDesign BiquadDesigner::design (EqFilterType type, double sampleRate, float frequencyHz, float q, float gainFactor)
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<float>;
    switch (type)
    {
    case EqFilterType::LowShelf:
        return Maker::makeLowShelf (sampleRate, frequencyHz, q, gainFactor);
    case EqFilterType::HighShelf:
        return Maker::makeHighShelf (sampleRate, frequencyHz, q, gainFactor);
    case EqFilterType::HighPass:
        return Maker::makeHighPass (sampleRate, frequencyHz, q);
    case EqFilterType::LowPass:
        return Maker::makeLowPass (sampleRate, frequencyHz, q);
    case EqFilterType::Peak:
    default:
        return Maker::makePeakFilter (sampleRate, frequencyHz, q, gainFactor);
    }
}

BiquadDesign BiquadDesigner::peakingNormalised (double sampleRate, double frequencyHz, double q, double gainDb) noexcept
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    const double a = std::pow (10.0, gainDb / 40.0);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    const auto b1 = static_cast<float> (-2.0 * std::cos (w) / a0);
    return {static_cast<float> ((1.0 + alpha * a) / a0), b1, static_cast<float> ((1.0 - alpha * a) / a0), 1.0f, b1,
            static_cast<float> ((1.0 - alpha / a) / a0)};
}

double BiquadDesigner::magnitudeDb (const BiquadDesign& design, double frequencyHz, double sampleRate) noexcept
{
    // |b0 + b1 z^-1 + b2 z^-2|^2 on the unit circle written with phi = sin^2 (w / 2)
    // instead of cos w and cos 2w: far below the sample rate the polynomials
    // nearly vanish, and the cosine form would lose them to cancellation. A zero
    // on the unit circle reads -inf.
    const double halfAngle = juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    const double phi = std::sin (halfAngle) * std::sin (halfAngle);
    const auto power = [phi] (double c0, double c1, double c2)
    {
        const double sum = c0 + c1 + c2;
        return std::max (0.0, sum * sum - 4.0 * phi * (c1 * (c0 + c2) + 4.0 * c0 * c2 * (1.0 - phi)));
    };
    const auto c = [&design] (size_t n) { return static_cast<double> (design[n]); };
    return 10.0 * std::log10 (power (c (0), c (1), c (2)) / power (c (3), c (4), c (5)));
}
} // namespace lathewise
