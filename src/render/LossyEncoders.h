#pragma once

#include "audio/TrackMetadata.h"
#include "render/ExportFormat.h"
#include "audio/FfmpegAudioWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lathewise
{
/** The factory for the writers of the encoded delivery kinds: MP3 (LAME),
    M4A (AAC-LC) and FLAC, all through FFmpeg (FfmpegAudioWriter). WAV is
    written by the export pipeline itself with the audio library's writer. */
class LossyEncoders
{
public:
    /** Whether this build can deliver the kind (its encoder is present). */
    static bool isSupported (ExportFormat::Kind kind);

    /** The same; false fills error with the kind's unavailable message and
        detail with what is missing (an FFmpeg library, or the encoder). */
    static bool checkSupported (ExportFormat::Kind kind, juce::String& error, juce::String& detail);

    /** A writer on a new file at path, at the kind's selected quality; nullptr
        with error filled when there is none. An existing file at the path is
        deleted first. */
    static std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, ExportFormat::Kind kind,
                                                                  int qualityIndex, double sampleRate,
                                                                  const TrackMetadata& metadata, juce::String& error);

    static constexpr const char* kCannotReplaceMessage = "Could not replace the existing output file.";
    static constexpr const char* kMp3UnavailableMessage = FfmpegAudioWriter::kMp3UnavailableMessage;
    static constexpr const char* kAacUnavailableMessage = FfmpegAudioWriter::kAacUnavailableMessage;
    static constexpr const char* kUnsupportedMessage = "Unsupported export format.";
};
} // namespace lathewise
