#pragma once

#include "audio/TrackMetadata.h"
#include "core/Timeline.h"
#include "io/PlacedFiles.h"
#include "render/ExportFormat.h"
#include "render/ReferenceComparison.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace lathewise
{
/** What and where an export delivers. */
struct ExportOptions
{
    juce::File outputFile;
    bool writeReport = true;
    juce::String presetName;
    TrackMetadata metadata;
    double targetSampleRate = 0.0; // Hz; 0 or less keeps the source rate
    ExportFormat::Kind format = ExportFormat::Kind::Wav;
    int qualityIndex = 0;
    /** Where the placed master and report are recorded, for a caller whose
        delivery has more files and completes it (or withdraws them); with
        none the export keeps them once both are in place. */
    PlacedFiles* placement = nullptr;
    /** The reference track the delivery is measured against, when the
        request names one: its verification also reads the master's tone. */
    std::optional<ReferenceComparison> reference;
    /** A line the report adds under its loudness figures (an album's note on
        how the track's target was chosen); empty for none. */
    juce::String reportNote;
    /** Read the song's timeline: the source beside the render, the master in
        its verification. Off only for a caller that shows none (a benchmark
        weighs the two). */
    bool readTimeline = true;
    /** Also write the timeline's picture beside the report (NAME.ext.svg);
        the timeline is then read whatever readTimeline says. */
    bool writePicture = false;
    /** The source as a measurement before the render already read it (with
        a reference track); without it the export reads the source itself,
        beside the render. */
    std::optional<Timeline::Stream> sourceTimeline;

    bool readsTimeline() const noexcept { return readTimeline || writePicture; }
};
} // namespace lathewise
