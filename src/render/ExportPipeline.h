#pragma once

#include "render/ExportFormat.h"
#include "render/ExportOptions.h"
#include "render/ExportOutcome.h"
#include "render/RenderBlocks.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace lathewise
{
/** The export: loudness matching, the delivery render into a hidden temporary
    file (converted to the delivery rate where asked), verification of the
    written file, the report, and the move into place that never replaces a
    file of the user's. */
class ExportPipeline
{
public:
    using ProgressFunction = lathewise::ProgressFunction;
    using CancelFunction = lathewise::CancelFunction;

    static constexpr const char* kNoMusicMessage = "Add a music file first, then export your master.";
    static constexpr const char* kReportNotSavedMessage =
        "The master and its verification report could not be saved completely. No partial files were kept.";
    static constexpr const char* kCannotPlaceMasterMessage =
        "The verified master could not replace the destination file. Choose another location.";
    static constexpr const char* kTooLongMessage =
        "The master would be too long at the selected sample rate. Choose a lower sample rate.";

    /** Where the phases of an export end on its progress scale: loudness
        matching, then the delivery render, then verification up to 1. */
    static constexpr float kMatchingProgressEnd = 0.55f;
    static constexpr float kRenderProgressEnd = 0.9f;

    /** The rate a delivery of kind asked at requestedRate (0 or less: the
        source's) is written at; the lossy kinds hold at most 48 kHz. */
    static double deliveryRateFor (ExportFormat::Kind kind, double requestedRate, double sourceRate);

    /** Whether a delivery of kind asked at requestedRate, of a source of
        sourceFrames frames at sourceRate, stays within
        EngineLimits::kMaxDeliveryFrames at its rate: one limit for every kind,
        known before any audio is read. When it does not, error is
        kTooLongMessage and detail says why. */
    static bool checkLength (ExportFormat::Kind kind, double requestedRate, double sourceRate, int64_t sourceFrames,
                             juce::String& error, juce::String& detail);

    /** Renders, verifies and delivers the master described by options. settings
        is the export's own copy. reuseBeforeGain lets the matching passes and
        the delivery render share the chain's output before the loudness-match
        gain (the normal way); without it every pass runs the whole chain, with
        the same result. On false, error holds the reason and no file is left
        behind. */
    static bool run (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                     ParameterState settings, const ExportOptions& options, juce::String& error,
                     const ProgressFunction& progress, const CancelFunction& cancel, bool reuseBeforeGain = true,
                     ExportOutcome* delivered = nullptr);

    /** Delivery rounds after the first when the decoded audio is over the ceiling. */
    static constexpr int kMaxTruePeakCorrections = 3;
    /** The same for MP3 and M4A. A decoded AAC stream's peaks do not follow
        the limiter's ceiling smoothly: on loud, dense masters a lower ceiling
        can decode up to 2.5 dB higher than the round before, so the loop
        needs more rounds to settle (of eleven AAC renders of brick-walled
        guitars at -9 LUFS, four were still over after three corrections, none
        after eight; the most any needed was six). */
    static constexpr int kMaxLossyTruePeakCorrections = 8;
    /** Added to the measured excess when the limiter's ceiling is lowered, dB. */
    static constexpr float kCorrectionMarginDb = 0.03f;
};
} // namespace lathewise
