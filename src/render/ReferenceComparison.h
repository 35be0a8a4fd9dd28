#pragma once

#include "core/ToneProfile.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace lathewise
{
/** A delivery measured against the reference track a render names: the
    tonal distance of the song before and of the decoded master after, and
    their loudness against the reference's. */
struct ReferenceComparison
{
    /** The reference's file name, as the report prints it. */
    juce::String name;
    ToneProfile referenceTone;
    float referenceLufs = -70.0f;
    /** The song's tone and its distance to the reference; none when the song
        had no measurable passage. The master is compared over the bands the
        song was compared over. */
    std::optional<ToneProfile> songTone;
    std::optional<float> distanceBeforeDb;

    /** The decoded master's figures, once compareWith has read them. */
    std::optional<float> distanceAfterDb;
    float loudnessDifferenceLu = 0.0f; // master minus reference
    float masterWidthRatio = 0.0f;

    /** The comparison a render starts from: the reference's name, tone and
        loudness, and the song's tone (not measurable: no distance before). */
    static ReferenceComparison of (const juce::String& referenceName, const ToneProfile& referenceTone,
                                   float referenceLufs, const ToneProfile& songTone);

    /** Reads the decoded master's tone and loudness against the reference's. */
    void compareWith (const ToneProfile& masterTone, float masterLufs);

    /** The outcome's "reference" object. */
    juce::var toVar() const;

    /** The report's line: "Reference: NAME; tonal distance 4.2 dB before →
        1.3 dB after; loudness difference +0.2 LU". */
    juce::String reportLine() const;
};
} // namespace lathewise
