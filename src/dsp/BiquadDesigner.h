#pragma once

#include "core/EqBand.h"

#include <array>

namespace lathewise
{
/** The six coefficients of one second-order section in the order b0, b1, b2,
    a0, a1, a2 (not yet divided by a0). */
using BiquadDesign = std::array<float, 6>;

/** Filter design, kept apart from the filters that run it
    (CrossfadedBiquadBank): the audio-EQ-cookbook sections of JUCE's coefficient
    makers, in single precision. */
class BiquadDesigner
{
public:
    /** The section that passes everything unchanged. */
    static constexpr BiquadDesign kIdentity{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

    /** One section of the given shape at frequencyHz (below half the sample
        rate), quality q and linear gain gainFactor (ignored by the passes). A
        type outside the enumeration is designed as a bell. */
    static BiquadDesign design (EqFilterType type, double sampleRate, float frequencyHz, float q, float gainFactor);

    /** The cookbook's bell in double precision, already divided by a0 (a0 is
        1), for sections redesigned as they move (the de-chirp's notches, whose
        centres and depths glide sample block by block). gainDb may be negative. */
    static BiquadDesign peakingNormalised (double sampleRate, double frequencyHz, double q, double gainDb) noexcept;

    /** The response of a section's coefficients at frequencyHz, dB, evaluated
        in double (a zero on the unit circle reads -inf). The filter that runs
        the design first divides it by a0 in single precision, which moves the
        response of sections far below the rate a little: for bands below
        50 Hz by up to 0.03 dB at 48 kHz, 0.12 dB at 96 kHz. */
    static double magnitudeDb (const BiquadDesign& design, double frequencyHz, double sampleRate) noexcept;
};
} // namespace lathewise
