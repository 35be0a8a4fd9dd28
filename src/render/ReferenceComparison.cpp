#include "ReferenceComparison.h"

#include "io/Utf8Text.h"

#include <cmath>

namespace lathewise
{
namespace
{
juce::var widenedOrNull (const std::optional<float>& value)
{
    return value.has_value() ? juce::var (static_cast<double> (*value)) : juce::var();
}

juce::String distanceText (const std::optional<float>& value)
{
    return value.has_value() ? juce::String (*value, 1) + " dB" : juce::String ("not measurable");
}
} // namespace

ReferenceComparison ReferenceComparison::of (const juce::String& referenceName, const ToneProfile& referenceTone,
                                             float referenceLufs, const ToneProfile& songTone)
{
    ReferenceComparison comparison;
    comparison.name = referenceName;
    comparison.referenceTone = referenceTone;
    comparison.referenceLufs = referenceLufs;
    if (songTone.measurable)
    {
        comparison.songTone = songTone;
        comparison.distanceBeforeDb = ToneProfile::distanceDb (ToneProfile::curveBetween (songTone, referenceTone));
    }
    return comparison;
}

void ReferenceComparison::compareWith (const ToneProfile& masterTone, float masterLufs)
{
    distanceAfterDb.reset();
    if (masterTone.measurable && referenceTone.measurable)
    {
        const auto compared = songTone.has_value() ? masterTone.withinBandsOf (*songTone) : masterTone;
        distanceAfterDb = ToneProfile::distanceDb (ToneProfile::curveBetween (compared, referenceTone));
    }
    loudnessDifferenceLu = masterLufs - referenceLufs;
    masterWidthRatio = masterTone.widthRatio;
}

juce::var ReferenceComparison::toVar() const
{
    auto* object = new juce::DynamicObject();
    const juce::var result (object);
    object->setProperty ("name", name);
    object->setProperty ("referenceLufs", static_cast<double> (referenceLufs));
    object->setProperty ("tonalDistanceBeforeDb", widenedOrNull (distanceBeforeDb));
    object->setProperty ("tonalDistanceAfterDb", widenedOrNull (distanceAfterDb));
    object->setProperty ("loudnessDifferenceLu", static_cast<double> (loudnessDifferenceLu));
    object->setProperty ("referenceWidthRatio", static_cast<double> (referenceTone.widthRatio));
    object->setProperty ("masterWidthRatio", static_cast<double> (masterWidthRatio));
    return result;
}

juce::String ReferenceComparison::reportLine() const
{
    const float tenths = std::round (loudnessDifferenceLu * 10.0f);
    const juce::String difference = (tenths < 0.0f ? "-" : "+") + juce::String (std::abs (tenths) / 10.0f, 1);
    return "Reference: " + Utf8Text::oneLine (name) + "; tonal distance " + distanceText (distanceBeforeDb) + " before "
           + juce::String::fromUTF8 ("\xe2\x86\x92") + " " + distanceText (distanceAfterDb)
           + " after; loudness difference " + difference + " LU";
}
} // namespace lathewise
