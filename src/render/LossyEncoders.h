#pragma once

#include "audio/TrackMetadata.h"
#include "render/ExportFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lathewise
{
/** The factory for writers of the lossy delivery kinds. This build carries no
    MP3 or AAC encoder: only WAV is supported, and asking for a lossy writer
    fails with a message naming the kind. */
class LossyEncoders
{
public:
    static bool isSupported (ExportFormat::Kind kind);

    static std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& file, ExportFormat::Kind kind,
                                                                  int qualityIndex, double sampleRate,
                                                                  const TrackMetadata& metadata, juce::String& error);

    static constexpr const char* kCannotReplaceMessage = "Could not replace the existing output file.";
    static constexpr const char* kMp3UnavailableMessage = "MP3 export is not available on this platform.";
    static constexpr const char* kAacUnavailableMessage = "AAC export is not available on this platform.";
    static constexpr const char* kUnsupportedMessage = "Unsupported export format.";
};
} // namespace lathewise
