#pragma once

#include "core/Timeline.h"
#include "render/ExportFormat.h"
#include "render/LoudnessMatcher.h"
#include "render/LoudnessVerdict.h"
#include "render/ReferenceComparison.h"
#include "render/RenderStats.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace lathewise
{
/** What an export delivered and why, as the host is told it: the loudness
    verdict and its cause, the ceilings, and the delivered kind and rate.
    Every figure describes the decoded delivery. */
struct ExportOutcome
{
    /** The emergency ceiling the limiter holds when the true-peak target is off, dBTP. */
    static constexpr float kEmergencyCeilingDb = 0.0f;

    /** The verification's measurement of the decoded file and the limiter's
        largest gain reduction. */
    RenderStats stats;

    float targetLufs = -14.0f;
    bool normalizeActive = false;
    float normalizeGainDb = 0.0f; // the loudness-match gain the delivery was rendered with
    LoudnessMatcher::Stop matchStop = LoudnessMatcher::Stop::Reached;

    bool useTruePeak = true;
    float requestedCeilingDb = -1.0f;
    /** The lowering of the limiter's ceiling before encoding (lossy kinds,
        corrections included); 0 for WAV and FLAC. */
    float lossyHeadroomDb = 0.0f;
    /** The lowering the decoded audio asked for beyond that; 0 when none. */
    float truePeakCorrectionDb = 0.0f;

    ExportFormat::Kind kind = ExportFormat::Kind::Wav;
    int qualityIndex = 0;
    double sampleRate = 0.0; // delivered, Hz
    /** The delivered file's length, as its verification decoded it. */
    long long frames = 0;
    /** Asked for (the source rate when none was), Hz; above the delivered
        rate when a lossy kind capped it. */
    double requestedSampleRate = 0.0;
    /** The decoded delivery against the reference track, when there is one. */
    std::optional<ReferenceComparison> reference;
    /** The song over time: the source as it was read, the master as this
        delivery decodes, and the limiter's work on it. */
    Timeline timeline;
    /** The timeline's picture beside the delivery, when one was drawn. */
    std::optional<juce::File> picture;

    LoudnessVerdict verdict() const;
    /** The limit that held the true peak: the requested ceiling, or the
        emergency ceiling with the true-peak target off. */
    float heldCeilingDb() const { return useTruePeak ? requestedCeilingDb : kEmergencyCeilingDb; }

    /** The result's "outcome" object. */
    juce::var toVar() const;
};
} // namespace lathewise
