#include "audio/AudioFileManager.h"
#include "audio/FfmpegLibrary.h"

#include "AudioFileFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace lathewise
{
namespace
{
bool isMapped (const char* soname)
{
    void* handle = dlopen (soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

bool isFfmpegMapped()
{
    return isMapped ("libavcodec.so." AV_STRINGIFY (LIBAVCODEC_VERSION_MAJOR))
           || isMapped ("libavformat.so." AV_STRINGIFY (LIBAVFORMAT_VERSION_MAJOR));
}
} // namespace

// FFmpeg's libraries (and the hundred-odd libraries they pull in) are not part
// of a job on PCM files: they are opened by the first compressed file. The
// one test in this program, so that nothing before it has opened them.
TEST (FfmpegLibrary, OpenedOnlyByTheFirstCompressedFile)
{
    ASSERT_FALSE (isFfmpegMapped()) << "the program links FFmpeg at start";

    test::TempFolder folder;
    const auto source = test::makeFixtureSource (44100.0);
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto wavFile = folder.file ("song.wav");
    const auto flacFile = folder.file ("song.flac");
    ASSERT_TRUE (test::writeWithFormat (wav, wavFile, source, 44100.0, 24));
    ASSERT_TRUE (test::writeWithFormat (flac, flacFile, source, 44100.0, 24));

    AudioFileManager audio;
    juce::String error;
    ASSERT_TRUE (audio.load (wavFile, error)) << error;
    EXPECT_FALSE (isFfmpegMapped()) << "a WAV opened FFmpeg";

    ASSERT_TRUE (audio.load (flacFile, error)) << error;
    EXPECT_EQ (audio.getNumFrames(), source.getNumSamples());
    EXPECT_TRUE (isFfmpegMapped());
    EXPECT_NE (FfmpegLibrary::get(), nullptr);
    EXPECT_TRUE (FfmpegLibrary::failure().isEmpty()) << FfmpegLibrary::failure();
}
} // namespace lathewise
