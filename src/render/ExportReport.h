#pragma once

#include "audio/TrackMetadata.h"
#include "core/EngineVersion.h"
#include "render/ExportFormat.h"
#include "render/LoudnessMatcher.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The plain-text export report written beside a delivered master: one line
    per fact, every number taken from the decoded delivery. */
class ExportReport
{
public:
    struct Values
    {
        TrackMetadata metadata;
        juce::String sourceName;
        juce::String outputName;
        ExportFormat::Kind kind = ExportFormat::Kind::Wav;
        int qualityIndex = 0;
        double deliveryRate = 44100.0;
        double sourceRate = 44100.0;
        bool resampled = false;
        juce::String presetName;
        float targetLufs = -14.0f;
        bool normalizeActive = false;
        bool useTruePeak = true;
        float requestedCeilingDb = -1.0f;
        float lossyHeadroomDb = 1.0f;
        float measuredLufs = -70.0f;
        float truePeakDb = -70.0f;
        float samplePeakDb = -70.0f;
        float maxGainReductionDb = 0.0f;
        /** How far the limiter's ceiling was lowered so the decoded audio holds
            the requested one; 0 when no correction was needed. */
        float truePeakCorrectionDb = 0.0f;
        /** The loudness-match gain the delivery was rendered with, dB. */
        float normalizeGainDb = 0.0f;
        /** What ended loudness matching: the cause a missed target is put down to. */
        LoudnessMatcher::Stop matchStop = LoudnessMatcher::Stop::Reached;
        int finalCharacter = 0;
        juce::Time date;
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
