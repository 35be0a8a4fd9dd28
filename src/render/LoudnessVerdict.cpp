/*
 * Rounds the measured and target loudness to whole tenths, compares them as integers and, on a
 * miss, translates the matcher's stop into a reason. The same tenths feed the printed text, so the
 * verdict and the printed deviation rest on one integer.
 */
#include "LoudnessVerdict.h"

#include <cmath>
#include <cstdlib>

namespace lathewise
{
namespace
{
// Reached leaves the switch: matching met its target, so a miss measured afterwards must come from
// the delivery steps.
LoudnessVerdict::MissReason reasonFor (bool normalizeActive, LoudnessMatcher::Stop stop)
{
    using Reason = LoudnessVerdict::MissReason;
    if (! normalizeActive)
        return Reason::NotRequested;
    switch (stop)
    {
    case LoudnessMatcher::Stop::HeadroomBound:
        return Reason::HeadroomBound;
    case LoudnessMatcher::Stop::GainLimit:
        return Reason::GainLimit;
    case LoudnessMatcher::Stop::PassesExhausted:
        return Reason::PassesExhausted;
    case LoudnessMatcher::Stop::Silent:
        return Reason::Silent;
    case LoudnessMatcher::Stop::Reached:
        break;
    }
    return Reason::DeliveryDiffers;
}
} // namespace

LoudnessVerdict LoudnessVerdict::of (float targetLufs, float measuredLufs, bool normalizeActive,
                                     LoudnessMatcher::Stop matchStop)
{
    LoudnessVerdict verdict;
    // Measured -13.75 against target -14.0 gives -137 - (-140) = 3 tenths, which exceeds the
    // tolerance of 2 and misses.
    verdict.deviationTenths = tenthsOf (measuredLufs) - tenthsOf (targetLufs);
    verdict.targetMet = std::abs (verdict.deviationTenths) <= kPassToleranceTenths;
    if (! verdict.targetMet)
        verdict.missReason = reasonFor (normalizeActive, matchStop);
    return verdict;
}

int LoudnessVerdict::tenthsOf (double value)
{
    // Floor makes halves go up for negative figures too: -137.5 + 0.5 floors to -137, where
    // rounding away from zero would give -138.
    return static_cast<int> (std::floor (value * 10.0 + 0.5));
}

juce::String LoudnessVerdict::textOfTenths (int tenths, bool withPlusSign)
{
    const int magnitude = std::abs (tenths);
    // The sign is taken from the whole value because integer division drops it: -3 gives 0 and 3,
    // printed as "-0.3".
    const juce::String sign = tenths < 0 ? "-" : withPlusSign ? "+" : "";
    return sign + juce::String (magnitude / 10) + "." + juce::String (magnitude % 10);
}

const char* LoudnessVerdict::codeOf (MissReason reason)
{
    switch (reason)
    {
    case MissReason::NotRequested:
        return "notRequested";
    case MissReason::HeadroomBound:
        return "headroomBound";
    case MissReason::GainLimit:
        return "gainLimit";
    case MissReason::PassesExhausted:
        return "passesExhausted";
    case MissReason::Silent:
        return "silent";
    case MissReason::DeliveryDiffers:
        return "deliveryDiffers";
    case MissReason::None:
        break;
    }
    return nullptr;
}
} // namespace lathewise
