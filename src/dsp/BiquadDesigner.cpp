/*
 * Turns filter settings into the coefficients of one second-order section, either through JUCE's
 * single-precision makers or, for a bell, directly in double precision. Both paths return b0, b1,
 * b2, a0, a1, a2 and keep no state.
 */
#include "BiquadDesigner.h"

#include <juce_dsp/juce_dsp.h>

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
    // The square root of the linear gain, as the gain at the centre is a squared: -12 dB gives
    // 0.501, and 0.501 squared is 0.251.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    const auto b1 = static_cast<float> (-2.0 * std::cos (w) / a0);
    // A bell's b1 and a1 are equal, so one value serves both. At 0 dB a is 1, numerator and
    // denominator match and the section changes nothing.
    return {static_cast<float> ((1.0 + alpha * a) / a0), b1, static_cast<float> ((1.0 - alpha * a) / a0), 1.0f, b1,
            static_cast<float> ((1.0 - alpha / a) / a0)};
}
} // namespace lathewise
