// A machine without one of FFmpeg's libraries: compressed sources and
// deliveries are refused with a detail naming the library that could not be
// opened, while WAV sources and deliveries work as before. Its own program,
// so that the libraries are pointed at a missing name before anything opens
// them.
#include "audio/AudioFileManager.h"
#include "audio/FfmpegLibrary.h"
#include "render/LossyEncoders.h"

#include "AudioFileFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

namespace lathewise
{
namespace
{
constexpr const char* kMissingCodecLibrary = "libavcodec-not-installed.so.0";
} // namespace

TEST (FfmpegLibraryMissing, CompressedFilesNameTheMissingLibrary)
{
    auto names = FfmpegLibrary::builtAgainst();
    names.avcodec = kMissingCodecLibrary;
    ASSERT_TRUE (FfmpegLibrary::openInstead (names)) << "something opened FFmpeg before the test";

    test::TempFolder folder;
    const auto source = test::makeFixtureSource (44100.0);
    juce::WavAudioFormat wav;
    const auto wavFile = folder.file ("song.wav");
    ASSERT_TRUE (test::writeWithFormat (wav, wavFile, source, 44100.0, 24));

    // The two wordings a missing decoder gives: the loader's own, and the
    // caller's when its check sees no reader (as the request driver's does).
    const AudioFileManager::SourceCheck refuseWithoutReader =
        [] (const juce::AudioFormatReader* reader, juce::String& error, juce::String&)
    {
        if (reader == nullptr)
            error = "No reader.";
        return reader != nullptr;
    };
    struct Case
    {
        const char* name;
        juce::File file;
        AudioFileManager::SourceCheck check;
        juce::String message;
    };
    const Case cases[] = {
        {"FLAC", folder.file ("song.flac"), {}, AudioFileManager::kDamagedFileMessage},
        {"MP3", test::fixtureFile ("stereo-sine.mp3"), {}, AudioFileManager::kDamagedFileMessage},
        {"M4A", test::fixtureFile ("stereo-sine.m4a"), {}, AudioFileManager::kDamagedFileMessage},
        {"M4A behind a check", test::fixtureFile ("stereo-sine.m4a"), refuseWithoutReader, "No reader."},
    };
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (test::writeWithFormat (flac, folder.file ("song.flac"), source, 44100.0, 24));
    for (const auto& c : cases)
    {
        AudioFileManager audio;
        juce::String error, detail;
        EXPECT_FALSE (audio.load (c.file, error, detail, c.check)) << c.name;
        EXPECT_EQ (error, c.message) << c.name;
        EXPECT_TRUE (
            detail.startsWith (juce::String ("FFmpeg's library ") + kMissingCodecLibrary + " cannot be opened: "))
            << c.name << ": " << detail;
        EXPECT_FALSE (audio.hasAudio()) << c.name;
    }
    EXPECT_EQ (FfmpegLibrary::get(), nullptr);
    EXPECT_TRUE (FfmpegLibrary::failure().contains (kMissingCodecLibrary)) << FfmpegLibrary::failure();
    EXPECT_FALSE (FfmpegLibrary::openInstead (FfmpegLibrary::builtAgainst())) << "only before the first use";

    // WAV needs none of FFmpeg.
    AudioFileManager audio;
    juce::String error, detail;
    ASSERT_TRUE (audio.load (wavFile, error, detail, {})) << error << detail;
    EXPECT_EQ (audio.getNumFrames(), source.getNumSamples());
    EXPECT_TRUE (detail.isEmpty()) << "a success leaves the detail alone";

    // Deliveries: every encoded kind is refused with its own message and the
    // same missing library; WAV is delivered by the engine itself.
    struct Delivery
    {
        ExportFormat::Kind kind;
        const char* message;
    };
    const Delivery deliveries[] = {
        {ExportFormat::Kind::Mp3, FfmpegAudioWriter::kMp3UnavailableMessage},
        {ExportFormat::Kind::M4a, FfmpegAudioWriter::kAacUnavailableMessage},
        {ExportFormat::Kind::Flac, FfmpegAudioWriter::kFlacUnavailableMessage},
    };
    for (const auto& d : deliveries)
    {
        juce::String message, why;
        EXPECT_FALSE (LossyEncoders::checkSupported (d.kind, message, why)) << d.message;
        EXPECT_EQ (message, juce::String (d.message));
        EXPECT_EQ (why, FfmpegLibrary::failure()) << d.message;
    }
    juce::String message, why;
    EXPECT_TRUE (LossyEncoders::checkSupported (ExportFormat::Kind::Wav, message, why));
    EXPECT_TRUE (message.isEmpty() && why.isEmpty());
}
} // namespace lathewise
