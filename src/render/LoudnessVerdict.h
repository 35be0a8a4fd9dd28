#pragma once

#include "render/LoudnessMatcher.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Whether a delivered master met its loudness target, decided once for the
    export report and the result the host reads, so the two never disagree.
    The decision is taken on the deviation as the report prints it: both
    loudness figures rounded to tenths, then subtracted. */
class LoudnessVerdict
{
public:
    /** Why a target was missed; None when it was met. */
    enum class MissReason
    {
        None,
        /** Loudness matching was off. */
        NotRequested,
        /** The 3 dB headroom rule held the loudness-match gain. */
        HeadroomBound,
        /** The loudness-match gain reached its +-24 dB limit. */
        GainLimit,
        /** Matching ran out of passes before it settled. */
        PassesExhausted,
        /** The master has no passage loud enough to measure. */
        Silent,
        /** Matching met the target, but the delivery's own steps after it
            (conversion, safety limiter, encoder) moved the decoded file off. */
        DeliveryDiffers
    };

    /** The report's deviation passes within this many tenths of a LU. */
    static constexpr int kPassToleranceTenths = 2;

    static LoudnessVerdict of (float targetLufs, float measuredLufs, bool normalizeActive,
                               LoudnessMatcher::Stop matchStop);

    /** A figure rounded to tenths, halves upwards, so that rounding commutes
        with subtracting a figure already on the grid: -13.75 is -13.7, as
        -13.75 - (-14.0) = +0.25 is +0.3. */
    static int tenthsOf (double value);
    /** Tenths as fixed-point text with one decimal, never "-0.0"; a plus
        sign when asked for and not negative. */
    static juce::String textOfTenths (int tenths, bool withPlusSign);

    /** The deviation the report prints ("+0.3", "-0.2", "+0.0"), without unit. */
    juce::String deviationText() const { return textOfTenths (deviationTenths, true); }
    /** The JSON code of the reason, or nullptr for None. */
    static const char* codeOf (MissReason reason);

    int deviationTenths = 0; // printed measured loudness minus printed target, tenths of a LU
    bool targetMet = false;
    MissReason missReason = MissReason::None;
};
} // namespace lathewise
