#include "BiquadDesigner.h"

#include <juce_dsp/juce_dsp.h>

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
} // namespace lathewise
