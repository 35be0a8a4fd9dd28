#pragma once

#include "audio/AudioFileManager.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The limits every song the engine reads is held to (one or two channels,
    the supported rates and lengths), applied to the reader of its one decode
    before its audio is read. */
class SourceLimits
{
public:
    static constexpr const char* kUnsupportedSourceMessage =
        "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).";

    /** The check for file; with request, a render's deliveries must also fit
        the source's length. Without a reader the loader says why. */
    static AudioFileManager::SourceCheck forFile (const juce::File& file, const juce::var& request = {});
};
} // namespace lathewise
