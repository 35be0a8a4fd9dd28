/*
 * Starts command-line tools as child processes and turns their exit status, printed text or output
 * files into values for tests. Both process runners read the output to its end before asking for
 * the exit status, and the ffprobe and FFmpeg helpers build on them. The two decoding helpers pass
 * audio through a scratch file and return an empty buffer on failure.
 */
#include "ExternalTool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <memory>

namespace lathewise::test
{
bool runTool (const juce::StringArray& arguments, double timeoutSec)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    // Drained while waiting, so a chatty tool never blocks on a full pipe.
    process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (static_cast<int> (timeoutSec * 1000.0)))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0;
}

juce::String toolOutput (const juce::StringArray& arguments, double timeoutSec)
{
    juce::ChildProcess process;
    // Standard error is left out so that a tool's messages cannot mix with the text being parsed.
    if (! process.start (arguments, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (static_cast<int> (timeoutSec * 1000.0)))
    {
        process.kill();
        return {};
    }
    // Text printed before a non-zero exit is dropped, so callers never parse partial output.
    return process.getExitCode() == 0 ? output : juce::String();
}

long long statedFrames (const juce::File& file)
{
    const auto text = toolOutput ({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                   "stream=duration_ts", "-of", "default=nw=1:nk=1", file.getFullPathName()})
                          .trim();
    // Digits alone count as a length: "480000" gives 480000, while "N/A" or no output gives -1.
    return text.containsOnly ("0123456789") && text.isNotEmpty() ? text.getLargeIntValue() : -1;
}

juce::AudioBuffer<float> songExcerpt (const juce::String& pathBelowDeps, double startSec, double seconds, double rate,
                                      const juce::File& scratchWav)
{
    const auto song = juce::File (LATHEWISE_SOURCE_DIR).getChildFile (".deps").getChildFile (pathBelowDeps);
    if (! runTool ({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", juce::String (startSec),
                    "-t", juce::String (seconds), "-i", song.getFullPathName(), "-ac", "2", "-ar",
                    juce::String (rate, 0), "-c:a", "pcm_f32le", scratchWav.getFullPathName()}))
        return {};
    juce::WavAudioFormat format;
    // The true argument makes the format delete the stream when it cannot open it, so releasing
    // ownership here leaks nothing.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (scratchWav.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    // Two channels match the -ac 2 passed to FFmpeg.
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

juce::AudioBuffer<float> decodeWithFfmpeg (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".decoded.f32");
    const bool ok =
        runTool ({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.getFullPathName(), "-ac",
                  juce::String (channels), "-f", "f32le", "-c:a", "pcm_f32le", raw.getFullPathName()});

    juce::MemoryBlock bytes;
    const bool read = ok && raw.loadFileAsData (bytes);
    // Deleted before the result is checked, so a failed decode leaves no partial scratch file
    // behind.
    raw.deleteFile();
    if (! read)
        return {};

    // Raw f32le has no header, so the size gives the length: 8000 bytes in stereo are 8000 / (4 *
    // 2) = 1000 frames.
    const auto frames = static_cast<int> (bytes.getSize() / (sizeof (float) * static_cast<size_t> (channels)));
    juce::AudioBuffer<float> decoded (channels, frames);
    const auto* interleaved = static_cast<const float*> (bytes.getData());
    // Samples are interleaved by frame: in stereo, channel 1 of frame 3 is at index 3 * 2 + 1 = 7.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            decoded.setSample (ch, i, interleaved[static_cast<size_t> (i * channels + ch)]);
    return decoded;
}
} // namespace lathewise::test
