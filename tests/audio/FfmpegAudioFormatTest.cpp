/*
 * Exercises the FLAC, Ogg and system decoders made by FfmpegAudioFormat against audio whose
 * content is known beforehand. A test takes a stored fixture or writes a file into a temporary
 * folder, opens it with a decoder, checks what the reader states (length, rate, depth, tags), then
 * reads floats and compares them with the source. Lossless files are compared sample for sample,
 * lossy ones by correlation and level. Damage is decided at opening: such a file still gives a
 * reader, whose isDamaged() is true and whose read() returns false. A stream of a foreign kind
 * gives no reader at all.
 */
#include "audio/FfmpegAudioFormat.h"

#include "AudioFileFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lathewise
{
namespace
{
// The stream is handed over for good: a reader that opens owns it, and the true flag has the
// format delete it when opening fails. The result is null for an unrecognised file, so callers
// test it before use.
std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (file.createInputStream().release(), true));
}

// The fixtures were encoded from a known signal: the decoded length must equal
// the source's exactly (gapless headers, the MP4 edit list and Opus pre-skip
// say where the song starts and ends), and each channel must match its own
// source channel, not the other one.
TEST (FfmpegAudioFormat, CompressedFixturesDecodeToTheirSource)
{
    struct Case
    {
        const char* fixture;
        double sampleRate;
    };

    // Opus decodes at 48 kHz, so its source is generated at that rate too and frame counts compare
    // without resampling.
    const Case cases[] = {
        {"stereo-sine.m4a", 44100.0},
        {"stereo-sine.mp3", 44100.0},
        {"stereo-sine.opus", 48000.0},
    };

    auto decoder = FfmpegAudioFormat::createSystemDecoder();

    for (const auto& c : cases)
    {
        const auto source = test::makeFixtureSource (c.sampleRate);
        const auto frames = source.getNumSamples();

        auto reader = openWith (*decoder, test::fixtureFile (c.fixture));
        // An assertion here, not an expectation, because the lines below dereference the reader.
        ASSERT_NE (reader, nullptr) << c.fixture;
        EXPECT_EQ (reader->lengthInSamples, frames) << c.fixture;
        EXPECT_EQ (reader->sampleRate, c.sampleRate) << c.fixture;
        EXPECT_EQ (reader->numChannels, 2u) << c.fixture;
        // Lossy codecs carry no sample depth of their own, so 32 is expected here, whereas the
        // FLAC test expects the depth of the file.
        EXPECT_EQ (reader->bitsPerSample, 32u) << c.fixture;

        juce::AudioBuffer<float> decoded (2, frames);
        ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true)) << c.fixture;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto same =
                test::normalisedCorrelation (decoded.getReadPointer (ch), source.getReadPointer (ch), frames);
            // 1 - ch picks the opposite side. With swapped channels this value would be the high
            // one and the matching one the low one, failing both limits.
            const auto other =
                test::normalisedCorrelation (decoded.getReadPointer (ch), source.getReadPointer (1 - ch), frames);
            EXPECT_GT (same, 0.99) << c.fixture << " channel " << ch;
            EXPECT_LT (std::abs (other), 0.05) << c.fixture << " channel " << ch;
            // A sine of peak 0.125 has an RMS of 0.125 / 1.414, about 0.088, so 0.078 to 0.098
            // passes. This catches a wrong gain: a signal at twice the level would give 0.177.
            EXPECT_NEAR (decoded.getRMSLevel (ch, 0, frames), 0.125 / std::sqrt (2.0), 0.01) << c.fixture;
        }
    }
}

// The three containers store tags in different ways, yet the same six lower-case keys must return
// the same values from each of them.
TEST (FfmpegAudioFormat, ContainerTagsUnderTheirUsualKeys)
{
    auto decoder = FfmpegAudioFormat::createSystemDecoder();

    for (const auto* fixture : {"stereo-sine.m4a", "stereo-sine.mp3", "stereo-sine.opus"})
    {
        auto reader = openWith (*decoder, test::fixtureFile (fixture));
        ASSERT_NE (reader, nullptr) << fixture;
        const auto& tags = reader->metadataValues;
        EXPECT_EQ (tags.getValue ("title", {}), "Harbour Lights") << fixture;
        EXPECT_EQ (tags.getValue ("artist", {}), "Mara Quill") << fixture;
        EXPECT_EQ (tags.getValue ("album", {}), "Low Tide") << fixture;
        EXPECT_EQ (tags.getValue ("genre", {}), "Ambient") << fixture;
        EXPECT_EQ (tags.getValue ("date", {}), "2023") << fixture;
        EXPECT_EQ (tags.getValue ("comment", {}), "Mastered at home") << fixture;
        // getValue ignores case in a default StringPairArray and would also find "TITLE", so the
        // spelling is checked with a case-sensitive search.
        EXPECT_TRUE (tags.getAllKeys().contains ("title", false)) << fixture << ": key spelled in lower case";
    }
}

// FLAC is lossless: integers written to the file come back as exactly
// value / 2^(bits - 1).
TEST (FfmpegAudioFormat, FlacIsExactAtItsBitDepth)
{
    struct Case
    {
        int channels;
        int bits;
        double rate;
    };

    const Case cases[] = {{1, 16, 44100.0}, {2, 24, 96000.0}, {2, 16, 8000.0}};

    test::TempFolder folder;
    juce::FlacAudioFormat writerFormat;
    auto decoder = FfmpegAudioFormat::createFlacDecoder();
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    juce::Random random (11);

    for (const auto& c : cases)
    {
        const int frames = 20000;
        // For 16 bits this is 32768 and limit is 32767; for 24 bits they are 8388608 and 8388607.
        const auto fullScale = static_cast<double> (1 << (c.bits - 1));
        const auto limit = (1 << (c.bits - 1)) - 1;

        // The writer takes left-aligned 32-bit integers and keeps the top bits.
        std::vector<std::vector<int>> values (static_cast<size_t> (c.channels), std::vector<int> (frames));
        // The end of a juce::Range is excluded, hence limit + 1: 16-bit values run from -32767 to
        // 32767.
        for (auto& channel : values)
            for (auto& v : channel)
                v = random.nextInt (juce::Range<int> (-limit, limit + 1));

        // A copy is shifted, so that values keeps the plain integers for the comparison at the
        // end.
        std::vector<std::vector<int>> aligned = values;
        std::vector<const int*> alignedPointers;
        for (auto& channel : aligned)
        {
            // The shift is done on an unsigned value because shifting a negative int left is
            // undefined before C++20. A 24-bit sample moves up 8 bits, so 1 becomes 256; a 16-bit
            // one moves up 16.
            for (auto& v : channel)
                v = static_cast<int> (static_cast<unsigned int> (v) << (32 - c.bits));
            alignedPointers.push_back (channel.data());
        }
        // The writer expects its list of channel pointers to end with a null.
        alignedPointers.push_back (nullptr);

        const auto file = folder.file ("exact.flac");
        {
            // The cases share one file name, and JUCE opens an existing file for appending, so the
            // previous case's file has to go first. The enclosing braces destroy the writer, which
            // finishes the file before it is read back.
            file.deleteFile();
            auto stream = file.createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (writerFormat.createWriterFor (
                stream.get(), c.rate, static_cast<unsigned int> (c.channels), c.bits, {}, 5));
            ASSERT_NE (writer, nullptr);
            // From here the writer owns the stream. Releasing it only after the null check lets
            // the unique_ptr free it if no writer was made.
            stream.release();
            ASSERT_TRUE (writer->write (alignedPointers.data(), frames));
        }

        auto reader = openWith (*decoder, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->numChannels, static_cast<unsigned int> (c.channels));
        EXPECT_EQ (reader->bitsPerSample, static_cast<unsigned int> (c.bits));
        EXPECT_EQ (reader->sampleRate, c.rate);

        juce::AudioBuffer<float> decoded (c.channels, frames);
        ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
        // Equality needs no tolerance: a float has a 24-bit significand, so each value divided by
        // a power of two is held exactly, for example 16384 / 32768 = 0.5.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (decoded.getSample (ch, i),
                           static_cast<float> (values[static_cast<size_t> (ch)][static_cast<size_t> (i)] / fullScale))
                    << c.bits << "-bit, channel " << ch << ", frame " << i;
    }
}

// Vorbis is lossy, so samples are compared by correlation only, but the length must still match to
// the frame. The title is written under JUCE's own key and must come back as "title".
TEST (FfmpegAudioFormat, OggVorbisKeepsItsLengthAndComments)
{
    test::TempFolder folder;
    juce::OggVorbisAudioFormat writerFormat;
    auto decoder = FfmpegAudioFormat::createOggDecoder();

    const auto source = test::makeFixtureSource (44100.0);
    const auto frames = source.getNumSamples();
    juce::StringPairArray comments;
    comments.set (juce::OggVorbisAudioFormat::id3title, "Harbour Lights");

    const auto file = folder.file ("song.ogg");
    ASSERT_TRUE (test::writeWithFormat (writerFormat, file, source, 44100.0, 16, comments, 4));

    auto reader = openWith (*decoder, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_EQ (reader->metadataValues.getValue ("title", {}), "Harbour Lights");

    juce::AudioBuffer<float> decoded (2, frames);
    ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT (test::normalisedCorrelation (decoded.getReadPointer (ch), source.getReadPointer (ch), frames), 0.99);
}

TEST (FfmpegAudioFormat, ReadsOfAnyRangeAreSampleAccurate)
{
    test::TempFolder folder;
    juce::FlacAudioFormat writerFormat;
    auto decoder = FfmpegAudioFormat::createFlacDecoder();

    const int frames = 1000;
    juce::AudioBuffer<float> source (2, frames);
    // Each frame holds its own index in 16-bit steps, so a read that is one frame off shows at
    // once: frame 300 must give 300 / 32768, not 301 / 32768. The right channel is negated to tell
    // the sides apart.
    for (int i = 0; i < frames; ++i)
    {
        source.setSample (0, i, static_cast<float> (i) / 32768.0f);
        source.setSample (1, i, -static_cast<float> (i) / 32768.0f);
    }
    const auto file = folder.file ("ramp.flac");
    ASSERT_TRUE (test::writeWithFormat (writerFormat, file, source, 44100.0, 16));
    auto reader = openWith (*decoder, file);
    ASSERT_NE (reader, nullptr);

    struct Case
    {
        const char* name;
        juce::int64 start;
        int count;
    };

    // Frames outside the file read as silence and the read still succeeds. "across the end" gives
    // frames 900 to 999 and then 200 zeros; "before the start" gives 50 zeros and then frames 0 to
    // 49.
    const Case cases[] = {
        {"middle", 300, 200},
        {"across the end", 900, 300},
        {"before the start", -50, 100},
        {"past the end", 2000, 10},
    };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> out (2, c.count);
        out.clear();
        ASSERT_TRUE (reader->read (&out, 0, c.count, c.start, true, true)) << c.name;
        for (int i = 0; i < c.count; ++i)
        {
            const auto position = c.start + i;
            const float expected = position >= 0 && position < frames ? static_cast<float> (position) / 32768.0f : 0.0f;
            ASSERT_EQ (out.getSample (0, i), expected) << c.name << ", frame " << position;
            // In the silent parts -expected is -0.0f, which compares equal to 0.0f.
            ASSERT_EQ (out.getSample (1, i), -expected) << c.name << ", frame " << position;
        }
    }
}

TEST (FfmpegAudioFormat, DamagedStreamOpensButEveryReadFails)
{
    auto decoder = FfmpegAudioFormat::createSystemDecoder();

    for (const auto* fixture : {"truncated.m4a", "garbage-middle.mp3"})
    {
        auto reader = openWith (*decoder, test::fixtureFile (fixture));
        ASSERT_NE (reader, nullptr) << fixture;
        // Confirms the reader's real type, which the static_cast below relies on.
        ASSERT_NE (dynamic_cast<FfmpegAudioFormat::Reader*> (reader.get()), nullptr);
        EXPECT_TRUE (static_cast<FfmpegAudioFormat::Reader&> (*reader).isDamaged()) << fixture;
        EXPECT_GE (reader->lengthInSamples, 1) << fixture;

        juce::AudioBuffer<float> out (2, 100);
        EXPECT_FALSE (reader->read (&out, 0, 100, 0, true, true)) << fixture;
    }
}

// A FLAC whose STREAMINFO states one frame more than the engine ever holds is
// not decoded: the reader reports the stated length and no audio, so the
// limit refuses it without the memory and time of a decode.
TEST (FfmpegAudioFormat, StatedLengthOverTheLimitIsNotDecoded)
{
    test::TempFolder folder;
    const auto file = folder.file ("long.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE (test::writeWithFormat (flac, file, test::makeFixtureSource (44100.0), 44100.0, 16));

    // STREAMINFO follows "fLaC" and its block header; its 36-bit total sample
    // count starts in the low four bits of its 14th byte.
    constexpr juce::int64 kStated = 120'000'001;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Skips the 4 bytes of "fLaC" and the 4-byte block header.
    auto* streamInfo = static_cast<juce::uint8*> (bytes.getData()) + 8;
    // The high four bits belong to the field before the count and are kept. The stated count fits
    // in 32 bits, so the low four become 0.
    streamInfo[13] = static_cast<juce::uint8> ((streamInfo[13] & 0xf0) | ((kStated >> 32) & 0x0f));
    // The other 32 bits follow with the highest byte first: 120000001 is 0x07270E01, written as
    // 07, 27, 0E, 01.
    for (int i = 0; i < 4; ++i)
        streamInfo[14 + i] = static_cast<juce::uint8> ((kStated >> (8 * (3 - i))) & 0xff);
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

    auto decoder = FfmpegAudioFormat::createFlacDecoder();
    auto reader = openWith (*decoder, file);
    ASSERT_NE (reader, nullptr);
    // The audio in the file is far shorter, so this length can only come from the patched header.
    EXPECT_EQ (reader->lengthInSamples, kStated);
    EXPECT_TRUE (static_cast<FfmpegAudioFormat::Reader&> (*reader).isDamaged());

    juce::AudioBuffer<float> out (2, 100);
    EXPECT_FALSE (reader->read (&out, 0, 100, 0, true, true));
}

TEST (FfmpegAudioFormat, OnlyItsOwnContainersAreOpened)
{
    auto flacDecoder = FfmpegAudioFormat::createFlacDecoder();
    auto systemDecoder = FfmpegAudioFormat::createSystemDecoder();

    // An MP3 stream offered to the FLAC slot is not opened, and the caller keeps its stream.
    juce::FileInputStream mp3 (test::fixtureFile ("stereo-sine.mp3"));
    ASSERT_TRUE (mp3.openedOk());
    // The false flag leaves the stream with the caller on failure. That matters here, as the
    // stream is a local object that must not be deleted; the length query after it shows it is
    // still usable.
    EXPECT_EQ (flacDecoder->createReaderFor (&mp3, false), nullptr);
    EXPECT_GT (mp3.getTotalLength(), 0);

    // Text is no container at all.
    juce::MemoryInputStream text ("la la la, not a song at all", 27, false);
    // The text is 27 bytes without its terminator, and the stream reads the literal in place,
    // without a copy.
    EXPECT_EQ (systemDecoder->createReaderFor (&text, false), nullptr);

    // Containers are recognised by content, not by name: an M4A stream opens
    // whatever it is called.
    juce::AudioFormatManager formats;
    // The manager takes ownership of the format, hence the release.
    formats.registerFormat (FfmpegAudioFormat::createSystemDecoder().release(), true);
    std::unique_ptr<juce::AudioFormatReader> reader (
        formats.createReaderFor (test::fixtureFile ("stereo-sine.m4a").createInputStream()));
    ASSERT_NE (reader, nullptr);
    // Two seconds at 44.1 kHz, the length of the fixture's source.
    EXPECT_EQ (reader->lengthInSamples, 88200);
}
} // namespace
} // namespace lathewise
