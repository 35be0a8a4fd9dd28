// The encoders at the edges of their frames: whatever the length, a decode
// returns exactly the frames written (FFmpeg's command-line decoder for MP3
// and FLAC, the engine's loader for every codec; the M4A's stated length by
// ffprobe), FLAC returns the very samples, and the lossy codecs return the
// signal.
#include "audio/AudioFileManager.h"
#include "audio/FfmpegAudioWriter.h"

#include "AudioFileFixtures.h"
#include "ExternalTool.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::AudioFileManager;
using lathewise::FfmpegAudioWriter;
using Codec = lathewise::FfmpegAudioWriter::Codec;

namespace
{
constexpr double kRate = 44100.0;

const char* nameOf (Codec codec)
{
    return codec == Codec::Mp3 ? "mp3" : codec == Codec::Aac ? "m4a" : "flac";
}

/** A two-tone stereo signal at -12 dBFS, different on each side. */
juce::AudioBuffer<float> tones (int frames)
{
    auto left = lathewise::test::makeSine (1, frames, kRate, 440.0, 0.25);
    auto right = lathewise::test::makeSine (1, frames, kRate, 660.0, 0.25);
    juce::AudioBuffer<float> both (2, frames);
    both.copyFrom (0, 0, left, 0, 0, frames);
    both.copyFrom (1, 0, right, 0, 0, frames);
    return both;
}
} // namespace

TEST (FfmpegAudioWriter, EveryLengthDecodesToExactlyTheFramesWritten)
{
    // Around the encoders' frame sizes: AAC 1024, MP3 1152, FLAC 4608.
    const int lengths[] = {1, 2, 100, 1023, 1024, 1025, 1151, 1152, 1153, 4607, 4608, 4609, 22050};
    lathewise::test::TempFolder folder;
    for (const auto codec : {Codec::Mp3, Codec::Aac, Codec::Flac})
        for (const int frames : lengths)
        {
            const auto name = juce::String (nameOf (codec)) + ", " + juce::String (frames) + " frames";
            const auto file = folder.file (juce::String (frames) + "." + nameOf (codec));
            FfmpegAudioWriter::Setup setup;
            setup.codec = codec;
            setup.sampleRate = kRate;
            setup.bitRateKbps = 192;
            setup.bitsPerSample = 24;
            juce::String error;
            auto writer = FfmpegAudioWriter::create (file, setup, error);
            ASSERT_NE (writer, nullptr) << name << ": " << error;

            // In uneven pieces, as the render's blocks and the last short one come.
            const auto signal = tones (frames);
            for (int start = 0; start < frames; start += 777)
                ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, start, juce::jmin (777, frames - start)))
                    << name;
            ASSERT_TRUE (writer->flush()) << name;
            EXPECT_FALSE (writer->writeFromAudioSampleBuffer (signal, 0, 1)) << name << ": the stream is finished";
            writer.reset();

            AudioFileManager loaded;
            ASSERT_TRUE (loaded.load (file, error)) << name << ": " << error;
            EXPECT_EQ (loaded.getNumFrames(), frames) << name;
            if (codec != Codec::Aac)
            {
                EXPECT_EQ (lathewise::test::decodeWithFfmpeg (file, 2).getNumSamples(), frames) << name;
            }
            else
            {
                // The edit list, in samples: FFmpeg's decoder keeps the last
                // AAC frame whole, but the container states the exact end.
                EXPECT_EQ (lathewise::test::statedFrames (file), frames) << name;
            }

            if (codec == Codec::Flac)
            {
                // 24-bit FLAC holds the samples rounded to 24 bits.
                float largest = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < frames; ++i)
                        largest = juce::jmax (
                            largest, std::abs (loaded.getBuffer().getSample (ch, i) - signal.getSample (ch, i)));
                EXPECT_LE (largest, 1.0f / 8388608.0f) << name;
            }
            else if (frames >= 22050)
            {
                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_GT (lathewise::test::normalisedCorrelation (loaded.getBuffer().getReadPointer (ch),
                                                                       signal.getReadPointer (ch), frames),
                               0.99)
                        << name << ", channel " << ch;
            }
        }
}

TEST (FfmpegAudioWriter, UnwritableFolderIsReportedAndNothingStays)
{
    lathewise::test::TempFolder folder;
    const auto file = folder.file ("missing/master.mp3");
    FfmpegAudioWriter::Setup setup;
    juce::String error;
    EXPECT_EQ (FfmpegAudioWriter::create (file, setup, error), nullptr);
    EXPECT_EQ (error, juce::String (FfmpegAudioWriter::kCannotCreateFileMessage));
    EXPECT_FALSE (file.exists());
}
