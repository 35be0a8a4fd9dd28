#pragma once

#include "audio/TrackMetadata.h"
#include "core/EngineVersion.h"
#include "render/ExportFormat.h"
#include "render/ExportOutcome.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The plain-text export report written beside a delivered master: one line
    per fact, every number taken from the decoded delivery. */
class ExportReport
{
public:
    /** What the report is made of: the export's outcome (every figure of
        the decoded delivery) and the names and facts around it. */
    struct Values
    {
        ExportOutcome outcome;
        TrackMetadata metadata;
        juce::String sourceName;
        juce::String outputName;
        double sourceRate = 44100.0;
        bool resampled = false;
        juce::String presetName;
        int finalCharacter = 0;
        juce::Time date;
        /** An added line under the loudness figures; empty for none. */
        juce::String note;
        juce::String version = EngineVersion::text();
    };

    /** The report text with "\n" line ends (every line, the last included). */
    static juce::String build (const Values& values);

    /** The report's file: the audio file's full name plus ".txt". */
    static juce::File fileFor (const juce::File& audioFile);

    /** Writes text with CR LF line ends, UTF-8 without a byte-order mark,
        straight into file: the render's hidden temporary file, which it moves
        into place after the master. */
    static bool write (const juce::File& file, const juce::String& text);
};
} // namespace lathewise
