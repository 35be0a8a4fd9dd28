#pragma once

#include "core/ProgressAndCancel.h"
#include "core/Timeline.h"
#include "core/TimelineGrid.h"
#include "core/ToneProfile.h"
#include "metering/LoudnessAnalyzer.h"
#include "metering/StreamingMeterProcessor.h"
#include "render/ExportFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lathewise
{
class DeliveryMeasurement;

/** Nothing is delivered unchecked: decodes a written master completely, checks
    its container, shape, length and samples, and measures what a listener will
    get. */
class DeliveryVerifier
{
public:
    static constexpr const char* kCancelledMessage = "Export canceled. No partial files were kept.";

    /** How a FLAC, MP3 or M4A is decoded: block by block as it is measured,
        holding a few blocks whatever its length, or whole before it is
        measured, as a source is loaded (for comparisons). The messages and
        figures are the same either way; a WAV is always read block by block. */
    enum class Decode
    {
        Sequential,
        Whole
    };

    /** What an album reads of each track's delivery beside the usual figures:
        the 400 ms blocks its programme loudness gates together, and the
        loudness range. */
    struct ProgrammeReadings
    {
        StreamingMeterProcessor::Histogram blocks;
        float loudnessRangeLu = 0.0f;
        bool loudnessRangeValid = false;
    };

    /** Decodes a delivered file completely, checks it and measures it.
        sampleRate and expectedFrames are what the pipeline meant to deliver. On
        false, error holds the reason and measured the floors. tone, when
        given, receives the decoded audio's tone as well; timeline, when given,
        the decoded audio on the points of grid (its short-term loudness and
        precise true peak), its tone and its integrated loudness; programme
        the album's readings. written, when given, is the WAV measured as it
        was written (it is finished here): where the decode is those very
        samples its figures are taken, else the decode is measured. */
    static bool verify (const juce::File& file, ExportFormat::Kind kind, double sampleRate, long long expectedFrames,
                        LoudnessAnalyzer::Result& measured, juce::String& error, const ProgressFunction& progress,
                        const CancelFunction& cancel, Decode decode = Decode::Sequential, ToneProfile* tone = nullptr,
                        Timeline::Stream* timeline = nullptr, const TimelineGrid& grid = {},
                        ProgrammeReadings* programme = nullptr, DeliveryMeasurement* written = nullptr);

    /** Verifications since the process started that took their figures from
        what was measured as the file was written (passes on any thread). */
    static int64_t writtenMeasurementsTaken() noexcept;
};
} // namespace lathewise
