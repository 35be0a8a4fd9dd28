/*
 * Builds small WAV files byte by byte, including layouts an ordinary writer would not produce, and
 * checks what the loader makes of them. The helpers nest: formatChunk, dataChunk and infoList make
 * chunk bodies, and writeRiff wraps them in headers and writes the file in the order given. Most
 * of the tests then load the file through AudioFileManager and compare samples, metadata or the
 * error text. The last one hands raw bytes straight to WavLayout::parse to see which inputs it
 * declines.
 */
#include "audio/AudioFileManager.h"
#include "audio/TrackMetadata.h"
#include "audio/WavLayout.h"

#include "AudioFileFixtures.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

namespace lathewise
{
namespace
{
// Compared for equality with the loader's message, so a change to the wording there has to be made
// here too.
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";

constexpr int kFrames = 4410;
constexpr int kRate = 44100;

/** A RIFF chunk: identifier, size, body and the pad byte after an odd body. */
void writeChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    // The identifier is written as exactly four bytes, which is why "fmt " carries a trailing
    // space.
    out.write (id, 4);
    out.writeInt (static_cast<int> (body.getSize()));
    out.write (body.getData(), body.getSize());
    // The pad byte is not counted in the size written above. An 11-byte body has size 11 but takes
    // up 12 bytes, which keeps the next chunk on an even offset.
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);
}

// A 16-byte PCM format body, format tag 1. Byte rate and block size follow from the container, not
// from the sample's bits: stereo 20-bit samples in 3 bytes give blocks of 6 bytes and 44100 * 6 =
// 264600 bytes a second, with 20 in the last field.
juce::MemoryBlock formatChunk (int channels, int bitsPerSample, int containerBytes)
{
    juce::MemoryOutputStream out;
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (kRate);
    out.writeInt (kRate * channels * containerBytes);
    out.writeShort (static_cast<short> (channels * containerBytes));
    out.writeShort (static_cast<short> (bitsPerSample));
    return out.getMemoryBlock();
}

/** Stereo: a sine on the left, its negation on the right, each sample as the
    top validBits of a containerBytes word, little-endian. */
juce::MemoryBlock dataChunk (int validBits, int containerBytes, std::vector<float>& expected)
{
    juce::MemoryOutputStream out;
    const auto sine = test::makeSine (1, kFrames, kRate, 441.0, 0.5);
    // Full scale for a signed sample of this size: 12 bits give 2048 steps, so a value of 0.5
    // becomes 1024.
    const auto steps = static_cast<double> (1 << (validBits - 1));
    expected.clear();

    for (int i = 0; i < kFrames; ++i)
    {
        const auto value = static_cast<juce::int64> (std::round (sine.getSample (0, i) * steps));
        for (const auto sample : {value, -value})
        {
            // Moves the sample to the top of its container, leaving zeros below. For 12 bits in 2
            // bytes the shift is 4: 1024 becomes 16384, which is again half of the 16-bit full
            // scale. The unsigned type keeps the byte extraction below free of sign handling.
            const auto word = static_cast<juce::uint64> (sample << (8 * containerBytes - validBits));
            for (int b = 0; b < containerBytes; ++b)
                out.writeByte (static_cast<char> ((word >> (8 * b)) & 0xff));
            // Taken from the rounded sample, not from the sine, so rounding to validBits does not
            // count as a reading error. Left and right alternate, which puts channel ch of frame i
            // at index 2 * i + ch.
            expected.push_back (static_cast<float> (static_cast<double> (sample) / steps));
        }
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock infoList (std::initializer_list<std::pair<const char*, juce::String>> entries)
{
    // Makes the body of a LIST chunk: the type "INFO", then the entries as nested chunks. The LIST
    // header itself is added by writeRiff.
    juce::MemoryOutputStream out;
    out.write ("INFO", 4);
    for (const auto& [id, text] : entries)
    {
        // Zero-terminated like most writers; an odd length leaves a pad byte.
        juce::MemoryBlock value (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        writeChunk (out, id, value);
    }
    return out.getMemoryBlock();
}

juce::File writeRiff (const juce::File& file, std::initializer_list<std::pair<const char*, juce::MemoryBlock>> chunks)
{
    // The body is assembled first because the RIFF size field comes before it and counts
    // everything after itself, "WAVE" and pad bytes included.
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& [id, content] : chunks)
        writeChunk (body, id, content);

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    // EXPECT is needed here: GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns a File.
    EXPECT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    return file;
}

class WavLayoutTest : public ::testing::Test
{
protected:
    test::TempFolder folder;
};

// Sample sizes below their container hold the sample in the container's top
// bits; they read exactly, in either chunk order. A sample size above its
// container cannot be read at all.
TEST_F (WavLayoutTest, ChunkOrderAndSampleSizesBelowTheContainerReadExactly)
{
    struct Case
    {
        const char* name;
        int validBits;
        int containerBytes;
        bool dataFirst;
    };

    const Case cases[] = {
        {"16 in 16, format first", 16, 2, false},
        {"16 in 16, data first", 16, 2, true},
        {"12 in 16", 12, 2, false},
        {"20 in 24", 20, 3, false},
        {"24 in 32", 24, 4, false},
        {"20 in 24, data first", 20, 3, true},
    };

    for (const auto& c : cases)
    {
        std::vector<float> expected;
        const auto data = dataChunk (c.validBits, c.containerBytes, expected);
        const auto format = formatChunk (2, c.validBits, c.containerBytes);
        const auto file = c.dataFirst ? writeRiff (folder.file ("odd.wav"), {{"data", data}, {"fmt ", format}})
                                      : writeRiff (folder.file ("odd.wav"), {{"fmt ", format}, {"data", data}});

        AudioFileManager manager;
        juce::String error;
        ASSERT_TRUE (manager.load (file, error)) << c.name << ": " << error;
        // Stops the test on a wrong length, since the loop below indexes both the buffer and
        // expected by kFrames.
        ASSERT_EQ (manager.getNumFrames(), kFrames) << c.name;

        float worst = 0.0f;
        for (int i = 0; i < kFrames; ++i)
            for (int ch = 0; ch < 2; ++ch)
                worst = std::max (worst, std::abs (manager.getBuffer().getSample (ch, i)
                                                   - expected[static_cast<size_t> (2 * i + ch)]));
        // The tolerance is below one step at 20 bits, 1/524288 or about 1.9e-6, so being one step
        // off at 12, 16 or 20 bits fails. A sample left unshifted in its container would miss by
        // far more.
        EXPECT_LE (worst, 1.0e-6f) << c.name;
    }

    // 24 bits declared in a 16-bit container.
    std::vector<float> expected;
    // The samples are ordinary 16-bit data, so the format chunk alone gives cause for refusal.
    const auto file =
        writeRiff (folder.file ("bad.wav"), {{"fmt ", formatChunk (2, 24, 2)}, {"data", dataChunk (16, 2, expected)}});
    AudioFileManager manager;
    juce::String error;
    EXPECT_FALSE (manager.load (file, error));
    EXPECT_EQ (error, kDamaged);
}

// Entries of odd length are followed by a pad byte; every entry after one is
// still read, and a huge value is cut to the tag limit.
TEST_F (WavLayoutTest, EveryInfoEntryIsReadAndLongValuesAreCut)
{
    std::vector<float> expected;
    const auto longComment = juce::String::repeatedString ("Mastered at home. ", 100000);
    // The file name would suggest the artist "Band" and the title "Song", so the expected values
    // can only come from the tags. With its terminating zero "Mara Quill" takes 11 bytes, "Low
    // Tide" 9 and "2023" 5, each followed by a pad byte; a reader that ignored the padding would
    // lose its place right after the artist.
    const auto file = writeRiff (folder.file ("Band - Song.wav"), {{"fmt ", formatChunk (2, 16, 2)},
                                                                   {"LIST", infoList ({{"INAM", "Odd"},
                                                                                       {"IART", "Mara Quill"},
                                                                                       {"IPRD", "Low Tide"},
                                                                                       {"GENR", "Ambient"},
                                                                                       {"ICRD", "2023"},
                                                                                       {"ICMT", longComment}})},
                                                                   {"data", dataChunk (16, 2, expected)}});

    AudioFileManager manager;
    juce::String error;
    ASSERT_TRUE (manager.load (file, error)) << error;
    const auto& m = manager.getMetadata();
    EXPECT_EQ (m.title, "Odd");
    EXPECT_EQ (m.artist, "Mara Quill");
    EXPECT_EQ (m.album, "Low Tide");
    EXPECT_EQ (m.genre, "Ambient");
    EXPECT_EQ (m.date, "2023");
    // The order matters: the text is cut first and trimmed afterwards, so a cut that lands just
    // after a space leaves no trailing blank.
    EXPECT_EQ (m.comment, longComment.substring (0, TrackMetadata::kMaxFieldCharacters).trim());
}

// What the WAV writer stores under the record's INFO keys reads back as the
// same record.
TEST_F (WavLayoutTest, WrittenMetadataReadsBack)
{
    const auto written = test::makeFullMetadata();

    const auto file = folder.file ("round-trip.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE (test::writeWithFormat (wav, file, test::makeSine (2, kFrames, kRate, 440.0, 0.5), kRate, 24,
                                        written.toWavMetadata()));

    AudioFileManager manager;
    juce::String error;
    ASSERT_TRUE (manager.load (file, error)) << error;
    // Compares whole records, so a field that is written but not read back, or stored under a
    // different key, fails the test.
    EXPECT_EQ (manager.getMetadata(), written);
}

TEST_F (WavLayoutTest, OtherFilesAreLeftToTheLibrary)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        WavLayout::Layout expected;
    };

    juce::MemoryOutputStream rf64;
    rf64.write ("RF64", 4);
    // All 32 bits set. RF64 uses this as a marker that the real size is held in a separate chunk,
    // so it must not be taken as a length.
    rf64.writeInt (-1);
    rf64.write ("WAVE", 4);

    juce::MemoryOutputStream noData;
    noData.write ("RIFF", 4);
    // The size is true to the content: 4 bytes for "WAVE", 8 for the chunk header and 16 for the
    // format body. The absent data chunk is therefore the one irregular thing about this input.
    noData.writeInt (28);
    noData.write ("WAVE", 4);
    writeChunk (noData, "fmt ", formatChunk (2, 16, 2));

    // The last row is just four bytes long, shorter than the 12-byte RIFF header, so it also
    // covers input that ends early.
    const Case cases[] = {
        {"RF64", rf64.getMemoryBlock(), WavLayout::Layout::Other},
        {"no data chunk", noData.getMemoryBlock(), WavLayout::Layout::Other},
        {"not RIFF", juce::MemoryBlock ("ID3\x04", 4), WavLayout::Layout::Other},
    };

    for (const auto& c : cases)
    {
        // With false the stream refers to the row's bytes without copying them; the table outlives
        // it. A fresh WavLayout for the row keeps earlier results out.
        juce::MemoryInputStream stream (c.bytes, false);
        WavLayout layout;
        EXPECT_EQ (layout.parse (stream), c.expected) << c.name;
    }
}
} // namespace
} // namespace lathewise
