#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace lathewise::test
{
/** Runs a command-line tool from Debian's packages (ffmpeg, oggenc, lame, flac,
    opusenc, sox) and waits for it. True when it exited with status 0. */
bool runTool (const juce::StringArray& arguments, double timeoutSec = 120.0);

/** What the tool printed on standard output; empty when it failed. */
juce::String toolOutput (const juce::StringArray& arguments, double timeoutSec = 120.0);

/** The first audio stream's length in frames as its container states it
    (ffprobe's duration_ts; an MP4's edit list, say); -1 when unknown. */
long long statedFrames (const juce::File& file);

/** seconds of a song below .deps from startSec, as two channels at rate, cut
    and converted by FFmpeg's command line through the scratch WAV file.
    Empty on failure. */
juce::AudioBuffer<float> songExcerpt (const juce::String& pathBelowDeps, double startSec, double seconds, double rate,
                                      const juce::File& scratchWav);

/** The file decoded by FFmpeg's command-line decoder, the loader's independent
    oracle: every channel as 32-bit float at the file's own rate. Empty on failure.
    Uses a scratch file beside the file. */
juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& file, int channels);
} // namespace lathewise::test
