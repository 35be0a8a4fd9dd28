// Real excerpts from the usual encoders, damaged in the one place a container
// check has to catch: each class of damage is a table of crafted cases around
// the mechanism, every one refused with the damaged-file message, and the
// untouched files beside them still open exactly.
#include "audio/AudioFileManager.h"

#include "AudioFileFixtures.h"
#include "ExternalTool.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace lathewise
{
namespace
{
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";

using Bytes = juce::MemoryBlock;
using Craft = std::function<bool (Bytes&)>;

/** Three seconds of real songs from .deps, encoded on demand by the tool an
    encoding names ("<encoder>, <song>"), in a folder that lives as long as
    the process: only what a test uses is made. */
class Excerpts
{
public:
    struct Encoded
    {
        juce::File file;
        juce::File source;        // the PCM WAV the encoder was given
        juce::int64 sourceFrames; // its length, which a gapless decode reproduces exactly
        double sampleRate;
    };

    /** The encoding; nullptr when the song or the encoder is missing. */
    const Encoded* find (const juce::String& name)
    {
        if (const auto known = made.find (name); known != made.end())
            return known->second.get();

        const auto encoder = name.upToLastOccurrenceOf (", ", false, false);
        const auto song = name.fromLastOccurrenceOf (", ", false, false);
        for (const auto& e : kEncoders)
            if (encoder == e.name)
                if (const auto wav = source (song, e.source); wav.existsAsFile())
                {
                    const auto out = scratch (name.replaceCharacters (" ,()-.", "______") + e.extension);
                    auto arguments = e.arguments;
                    for (auto& argument : arguments)
                        argument =
                            argument.replace ("{in}", wav.getFullPathName()).replace ("{out}", out.getFullPathName());
                    if (test::runTool (arguments) && out.getSize() > 0)
                        return (made[name] = std::make_unique<Encoded> (Encoded{out, wav, kFrames, kRate})).get();
                }
        return nullptr;
    }

    juce::File scratch (const juce::String& name) const { return folder.file (name); }

private:
    static constexpr double kRate = 44100.0;
    static constexpr juce::int64 kFrames = 3 * 44100;

    struct Encoder
    {
        const char* name;
        const char* source; // FFmpeg's PCM codec for the WAV given to the encoder
        const char* extension;
        juce::StringArray arguments;
    };

    static juce::StringArray ffmpegTo (const juce::StringArray& options)
    {
        juce::StringArray arguments{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "{in}"};
        arguments.addArray (options);
        arguments.add ("{out}");
        return arguments;
    }

    inline static const Encoder kEncoders[] = {
        {"ffmpeg WAV 16-bit", "pcm_s16le", ".wav", ffmpegTo ({"-c:a", "pcm_s16le"})},
        {"ffmpeg WAV 24-bit (extensible)", "pcm_s24le", ".wav", ffmpegTo ({"-c:a", "pcm_s24le"})},
        {"ffmpeg WAV 32-bit float", "pcm_s24le", ".wav", ffmpegTo ({"-c:a", "pcm_f32le"})},
        {"flac -5", "pcm_s16le", ".flac", {"flac", "-s", "-f", "-o", "{out}", "{in}"}},
        {"flac -8 24-bit", "pcm_s24le", ".flac", {"flac", "-s", "-f", "-8", "-o", "{out}", "{in}"}},
        {"ffmpeg flac", "pcm_s16le", ".flac", ffmpegTo ({"-c:a", "flac"})},
        {"sox flac 24-bit", "pcm_s24le", ".flac", {"sox", "{in}", "{out}"}},
        {"ffmpeg aac", "pcm_s16le", ".m4a", ffmpegTo ({"-c:a", "aac", "-b:a", "192k"})},
        {"ffmpeg aac faststart", "pcm_s16le", ".m4a",
         ffmpegTo ({"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"})},
        {"ffmpeg alac", "pcm_s16le", ".m4a", ffmpegTo ({"-c:a", "alac"})},
        {"lame -V 2 (VBR)", "pcm_s16le", ".mp3", {"lame", "--quiet", "-V", "2", "{in}", "{out}"}},
        {"lame -b 192 (CBR)", "pcm_s16le", ".mp3", {"lame", "--quiet", "-b", "192", "{in}", "{out}"}},
        {"ffmpeg libmp3lame 192k", "pcm_s16le", ".mp3", ffmpegTo ({"-c:a", "libmp3lame", "-b:a", "192k"})},
    };

    /** Three seconds of the song from 30 s in, as a WAV of the codec. */
    juce::File source (const juce::String& song, const char* codec) const
    {
        const char* path = song == "guitars"
                               ? "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg"
                               : "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";
        const auto wav = scratch (song + "-" + codec + ".wav");
        if (! wav.existsAsFile())
            test::runTool (
                {"ffmpeg",
                 "-hide_banner",
                 "-loglevel",
                 "error",
                 "-nostdin",
                 "-y",
                 "-ss",
                 "30",
                 "-i",
                 juce::File (LATHEWISE_SOURCE_DIR).getChildFile (".deps").getChildFile (path).getFullPathName(),
                 "-af",
                 "aresample=" + juce::String (kRate) + ",atrim=end_sample=" + juce::String (kFrames),
                 "-ac",
                 "2",
                 "-c:a",
                 codec,
                 "-bitexact",
                 "-map_metadata",
                 "-1",
                 wav.getFullPathName()});
        return wav;
    }

    test::TempFolder folder;
    std::map<juce::String, std::unique_ptr<Encoded>> made;
};

Excerpts& excerpts()
{
    static Excerpts shared;
    return shared;
}

uint8_t* at (Bytes& bytes, size_t offset)
{
    return static_cast<uint8_t*> (bytes.getData()) + offset;
}

uint32_t bigEndian32 (Bytes& bytes, size_t offset)
{
    const auto* b = at (bytes, offset);
    return static_cast<uint32_t> (b[0]) << 24 | static_cast<uint32_t> (b[1]) << 16 | static_cast<uint32_t> (b[2]) << 8
           | b[3];
}

uint32_t littleEndian32 (Bytes& bytes, size_t offset)
{
    const auto* b = at (bytes, offset);
    return static_cast<uint32_t> (b[3]) << 24 | static_cast<uint32_t> (b[2]) << 16 | static_cast<uint32_t> (b[1]) << 8
           | b[0];
}

void putBigEndian32 (Bytes& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        at (bytes, offset + i)[0] = static_cast<uint8_t> (value >> (24 - 8 * i));
}

void putLittleEndian (Bytes& bytes, size_t offset, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        at (bytes, offset + i)[0] = static_cast<uint8_t> (value >> (8 * i));
}

/** Where the first four bytes equal to id lie at or after from; 0 when none do. */
size_t find (const Bytes& bytes, const char* id, size_t from = 0)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (auto i = from; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return i;
    return 0;
}

/** Loads the bytes as a file of the extension; the loader's error, empty when it loaded. */
juce::String loadError (const Bytes& bytes, const juce::String& extension, juce::int64* frames = nullptr)
{
    const auto file = excerpts().scratch ("crafted" + extension);
    if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
        return "the crafted file could not be written";
    AudioFileManager manager;
    juce::String error;
    if (manager.load (file, error) && frames != nullptr)
        *frames = manager.getNumFrames();
    return error;
}

struct CraftedCase
{
    const char* encoding; // of the real excerpt crafted from
    std::string name;
    Craft craft;
};

/** Every case damages its excerpt and is refused as damaged; the excerpts
    themselves open with their exact length. */
void expectRefused (const std::vector<CraftedCase>& cases)
{
    for (const auto& c : cases)
    {
        const auto label = c.encoding + (", " + c.name);
        const auto* original = excerpts().find (c.encoding);
        ASSERT_NE (original, nullptr) << label;
        Bytes bytes;
        ASSERT_TRUE (original->file.loadFileAsData (bytes)) << label;

        juce::int64 frames = -1;
        EXPECT_EQ (loadError (bytes, original->file.getFileExtension(), &frames), "") << label << " (untouched)";
        EXPECT_EQ (frames, original->sourceFrames) << label << " (untouched)";

        ASSERT_TRUE (c.craft (bytes)) << label << ": the damage could not be crafted";
        EXPECT_EQ (loadError (bytes, original->file.getFileExtension()), kDamaged) << label;
    }
}

// ---- WAV -------------------------------------------------------------------

/** The data chunk's header offset in a file written by a tool (after "WAVE"). */
size_t dataChunk (const Bytes& bytes)
{
    return find (bytes, "data", 12);
}

/** The data chunk cut in two at a frame boundary near its middle. */
bool splitDataChunk (Bytes& bytes, uint32_t blockAlign)
{
    const auto data = dataChunk (bytes);
    if (data == 0)
        return false;
    const auto size = littleEndian32 (bytes, data + 4);
    const auto first = size / 2 / blockAlign * blockAlign;
    putLittleEndian (bytes, data + 4, first, 4);

    Bytes split;
    split.append (bytes.getData(), data + 8 + first);
    split.append ("data", 4);
    char second[4];
    for (int i = 0; i < 4; ++i)
        second[i] = static_cast<char> (((size - first) >> (8 * i)) & 0xff);
    split.append (second, 4);
    split.append (at (bytes, data + 8 + first), bytes.getSize() - data - 8 - first);
    bytes = split;
    return true;
}

/** The data chunk's stated size less `less` bytes, its bytes kept (a pad byte
    follows an odd size). */
Craft shortenDataChunk (uint32_t less)
{
    return [less] (Bytes& bytes)
    {
        const auto data = dataChunk (bytes);
        if (data == 0)
            return false;
        const auto size = static_cast<uint32_t> (bytes.getSize() - data - 8);
        putLittleEndian (bytes, data + 4, size - less, 4);
        return true;
    };
}

/** A field of the format chunk's body set to value (two bytes). */
Craft setFormatField (size_t offset, uint32_t value)
{
    return [offset, value] (Bytes& bytes)
    {
        const auto format = find (bytes, "fmt ", 12);
        if (format == 0)
            return false;
        putLittleEndian (bytes, format + 8 + offset, value, 2);
        return true;
    };
}

// A WAV with a second data chunk (half the song in each), a data chunk ending
// inside a frame, no bits per sample or more valid bits than the container.
TEST (CraftedDamage, WavChunksAndSampleSizes)
{
    expectRefused ({
        {"ffmpeg WAV 16-bit, guitars", "two data chunks", [] (Bytes& b) { return splitDataChunk (b, 4); }},
        {"ffmpeg WAV 24-bit (extensible), guitars", "two data chunks", [] (Bytes& b) { return splitDataChunk (b, 6); }},
        {"ffmpeg WAV 32-bit float, guitars", "two data chunks", [] (Bytes& b) { return splitDataChunk (b, 8); }},
        {"ffmpeg WAV 16-bit, guitars", "data one byte short of whole frames (odd size)", shortenDataChunk (1)},
        {"ffmpeg WAV 16-bit, guitars", "data three bytes short of whole frames", shortenDataChunk (3)},
        {"ffmpeg WAV 24-bit (extensible), guitars", "data two bytes short of whole frames", shortenDataChunk (2)},
        {"ffmpeg WAV 32-bit float, guitars", "data one byte short of whole frames", shortenDataChunk (1)},
        {"ffmpeg WAV 16-bit, guitars", "bits per sample 0", setFormatField (14, 0)},
        {"ffmpeg WAV 24-bit (extensible), guitars", "bits per sample 0", setFormatField (14, 0)},
        {"ffmpeg WAV 32-bit float, guitars", "bits per sample 0", setFormatField (14, 0)},
        {"ffmpeg WAV 24-bit (extensible), guitars", "valid bits 32 in 24", setFormatField (18, 32)},
        {"ffmpeg WAV 24-bit (extensible), guitars", "valid bits 25 in 24", setFormatField (18, 25)},
        {"ffmpeg WAV 16-bit, guitars", "block align 0", setFormatField (12, 0)},
    });
}

// ---- FLAC ------------------------------------------------------------------

/** STREAMINFO's rate, channels, bits and total samples, rewritten by change. */
Craft editStreamInfo (std::function<void (uint64_t& rate, uint64_t& channels)> change)
{
    return [change] (Bytes& bytes)
    {
        // "fLaC", a block header, then the 34-byte body: rate, channels - 1,
        // bits - 1 and total samples fill its 8 bytes from offset 10.
        constexpr size_t kFields = 8 + 10;
        if (find (bytes, "fLaC") != 0 || bytes.getSize() < kFields + 8 || (bytes[4] & 0x7f) != 0)
            return false;
        const uint64_t packed =
            static_cast<uint64_t> (bigEndian32 (bytes, kFields)) << 32 | bigEndian32 (bytes, kFields + 4);
        auto rate = packed >> 44;
        auto channels = ((packed >> 41) & 7) + 1;
        change (rate, channels);
        const auto repacked = rate << 44 | (channels - 1) << 41 | (packed & ((uint64_t{1} << 41) - 1));
        putBigEndian32 (bytes, kFields, static_cast<uint32_t> (repacked >> 32));
        putBigEndian32 (bytes, kFields + 4, static_cast<uint32_t> (repacked));
        return true;
    };
}

/** Where the frames start: after the last metadata block. */
size_t firstFlacFrame (Bytes& bytes)
{
    size_t block = 4;
    for (;;)
    {
        const auto header = bigEndian32 (bytes, block);
        const auto next = block + 4 + (header & 0xffffff);
        if ((header & 0x80000000u) != 0 || next >= bytes.getSize())
            return next;
        block = next;
    }
}

/** A copy of the frames (or the first part of them) appended to the file. */
Craft appendFrames (double share, bool totalStated)
{
    return [share, totalStated] (Bytes& bytes)
    {
        const auto first = firstFlacFrame (bytes);
        const auto count = static_cast<size_t> (static_cast<double> (bytes.getSize() - first) * share);
        Bytes copy (at (bytes, first), count);
        bytes.append (copy.getData(), copy.getSize());
        // Without a total in STREAMINFO (36 bits from the low half of its
        // byte 13) only the frame numbers tell.
        if (! totalStated)
        {
            at (bytes, 8 + 13)[0] &= 0xf0;
            putBigEndian32 (bytes, 8 + 14, 0);
        }
        return true;
    };
}

// A FLAC whose STREAMINFO says no rate or another rate or channel count than
// its frames, or with its frames (some or all) appended once more.
TEST (CraftedDamage, FlacStreamInfoAndFrameNumbers)
{
    expectRefused ({
        {"flac -5, guitars", "STREAMINFO rate 0", editStreamInfo ([] (uint64_t& rate, uint64_t&) { rate = 0; })},
        {"flac -5, guitars", "STREAMINFO rate 48000",
         editStreamInfo ([] (uint64_t& rate, uint64_t&) { rate = 48000; })},
        {"flac -5, guitars", "STREAMINFO mono", editStreamInfo ([] (uint64_t&, uint64_t& channels) { channels = 1; })},
        {"flac -5, guitars", "STREAMINFO 3 channels",
         editStreamInfo ([] (uint64_t&, uint64_t& channels) { channels = 3; })},
        {"flac -8 24-bit, guitars", "STREAMINFO 8 channels",
         editStreamInfo ([] (uint64_t&, uint64_t& channels) { channels = 8; })},
        {"ffmpeg flac, guitars", "STREAMINFO rate 0", editStreamInfo ([] (uint64_t& rate, uint64_t&) { rate = 0; })},
        {"flac -5, guitars", "frames appended again", appendFrames (1.0, true)},
        {"flac -5, guitars", "frames appended again, no total stated", appendFrames (1.0, false)},
        {"flac -5, guitars", "half the frames appended again, no total stated", appendFrames (0.5, false)},
        {"ffmpeg flac, guitars", "frames appended again, no total stated", appendFrames (1.0, false)},
        {"sox flac 24-bit, guitars", "frames appended again, no total stated", appendFrames (1.0, false)},
    });
}

// ---- M4A -------------------------------------------------------------------

/** The offset of a box's body (after size and type) found by its type. */
size_t boxBody (const Bytes& bytes, const char* type)
{
    const auto found = find (bytes, type);
    return found == 0 ? 0 : found + 4;
}

/** Every stts run's sample delta set to delta. */
Craft setSttsDeltas (uint32_t delta)
{
    return [delta] (Bytes& bytes)
    {
        const auto body = boxBody (bytes, "stts");
        if (body == 0)
            return false;
        const auto runs = bigEndian32 (bytes, body + 4);
        for (uint32_t i = 0; i < runs; ++i)
            putBigEndian32 (bytes, body + 8 + 8 * i + 4, delta);
        return runs > 0;
    };
}

/** A 32-bit field of a box's body changed by change. */
Craft changeField (const char* type, size_t offset, std::function<uint32_t (uint32_t)> change)
{
    return [type, offset, change] (Bytes& bytes)
    {
        const auto body = boxBody (bytes, type);
        if (body == 0)
            return false;
        putBigEndian32 (bytes, body + offset, change (bigEndian32 (bytes, body + offset)));
        return true;
    };
}

uint32_t plusOne (uint32_t x)
{
    return x + 1;
}

uint32_t minusOne (uint32_t x)
{
    return x - 1;
}

// An M4A whose stts deltas fall short of its edit list, whose stsz counts
// another number of samples than the other tables, or whose stsc places them
// otherwise (an ALAC file has no edit list: its tables must agree still).
TEST (CraftedDamage, Mp4SampleTables)
{
    std::vector<CraftedCase> cases;
    for (const char* encoding : {"ffmpeg aac, guitars", "ffmpeg aac faststart, synths", "ffmpeg alac, guitars"})
    {
        const bool edited = juce::String (encoding).contains ("aac");
        if (edited)
            for (const uint32_t delta : {0u, 1u, 512u, 1000u})
                cases.push_back ({encoding, "stts deltas " + std::to_string (delta), setSttsDeltas (delta)});
        cases.push_back ({encoding, "stsz count one too many", changeField ("stsz", 8, plusOne)});
        cases.push_back ({encoding, "stsz count one too few", changeField ("stsz", 8, minusOne)});
        cases.push_back ({encoding, "stsc samples per chunk one more", changeField ("stsc", 12, plusOne)});
        cases.push_back ({encoding, "stsc samples per chunk one fewer", changeField ("stsc", 12, minusOne)});
        cases.push_back ({encoding, "stsc first chunk 0", changeField ("stsc", 8, minusOne)});
        cases.push_back ({encoding, "stsc first chunk 2", changeField ("stsc", 8, plusOne)});
        cases.push_back ({encoding, "stsc description 2", changeField ("stsc", 16, plusOne)});
        cases.push_back ({encoding, "stsc without runs", changeField ("stsc", 4, [] (uint32_t) { return 0u; })});
    }
    expectRefused (cases);
}

// ---- MP3 -------------------------------------------------------------------

/** Where each frame of an MPEG-1 layer III stream at 44.1 kHz starts and
    where the last one ends, walked from its first byte (no tags). */
std::vector<size_t> mp3FrameStarts (Bytes& bytes)
{
    constexpr int kKilobits[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    std::vector<size_t> starts;
    size_t position = 0;
    while (position + 4 <= bytes.getSize() && at (bytes, position)[0] == 0xff)
    {
        starts.push_back (position);
        const auto* header = at (bytes, position);
        position += static_cast<size_t> (144000 * kKilobits[(header[2] >> 4) % 15] / 44100 + ((header[2] >> 1) & 1));
    }
    starts.push_back (position);
    return starts;
}

// An MP3 without a Xing header cut inside a frame, and junk before the first
// frame of one without an ID3v2 tag.
TEST (CraftedDamage, Mp3FramesAndJunkInFront)
{
    const auto* guitars = excerpts().find ("lame -b 192 (CBR), guitars");
    ASSERT_NE (guitars, nullptr);

    // lame -t writes no Xing or Info frame: nothing states the stream's size.
    struct Encoding
    {
        const char* name;
        juce::StringArray options;
    };
    const Encoding encodings[] = {{"lame -t -b 192", {"-b", "192"}}, {"lame -t -V 2", {"-V", "2"}}};

    for (const auto& encoding : encodings)
    {
        const auto file = excerpts().scratch (juce::String (encoding.name).replaceCharacters (" -", "__") + ".mp3");
        juce::StringArray arguments{"lame", "--quiet", "-t"};
        arguments.addArray (encoding.options);
        arguments.addArray ({guitars->source.getFullPathName(), file.getFullPathName()});
        ASSERT_TRUE (test::runTool (arguments)) << encoding.name;
        Bytes original;
        ASSERT_TRUE (file.loadFileAsData (original));
        ASSERT_EQ (find (original, "Xing"), 0u) << encoding.name;
        ASSERT_EQ (find (original, "Info"), 0u) << encoding.name;

        juce::int64 frames = -1;
        EXPECT_EQ (loadError (original, ".mp3", &frames), "") << encoding.name;
        EXPECT_GT (frames, guitars->sourceFrames) << encoding.name << ": the encoder's delay and padding are kept";

        // Cut inside the frame starting after a share of the file, some bytes
        // into it (a cut between frames leaves a whole, shorter stream).
        const auto starts = mp3FrameStarts (original);
        ASSERT_EQ (starts.back(), original.getSize()) << encoding.name;
        const std::pair<double, size_t> cuts[] = {{0.3, 1}, {0.5, 3}, {0.77, 60}, {0.9, 200}};
        for (const auto& [share, into] : cuts)
        {
            const auto frame = static_cast<size_t> (share * static_cast<double> (starts.size() - 1));
            const auto length = starts[frame + 1] - starts[frame];
            Bytes damaged (original.getData(), starts[frame] + std::min (into, length - 1));
            EXPECT_EQ (loadError (damaged, ".mp3"), kDamaged)
                << encoding.name << ", cut " << into << " bytes into frame " << frame;
        }
        Bytes lastByteCut (original.getData(), original.getSize() - 1);
        EXPECT_EQ (loadError (lastByteCut, ".mp3"), kDamaged) << encoding.name << ", cut 1 byte short";
    }

    for (const char* name :
         {"lame -b 192 (CBR), guitars", "lame -V 2 (VBR), guitars", "ffmpeg libmp3lame 192k, synths"})
        for (const int seed : {1, 2, 3, 7})
        {
            const auto* e = excerpts().find (name);
            ASSERT_NE (e, nullptr) << name;
            const auto file = excerpts().scratch ("junk-in-front.mp3");
            ASSERT_TRUE (e->file.copyFileTo (file));
            // FFmpeg writes an ID3v2 tag: the junk goes after it, before the first frame.
            Bytes bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            const auto tag = find (bytes, "ID3") == 0 && bytes.getSize() > 10
                                 ? 10
                                       + ((bytes[6] & 0x7f) << 21 | (bytes[7] & 0x7f) << 14 | (bytes[8] & 0x7f) << 7
                                          | (bytes[9] & 0x7f))
                                 : 0;
            ASSERT_TRUE (test::insertJunk (file, tag, 100, seed));
            AudioFileManager manager;
            juce::String error;
            EXPECT_FALSE (manager.load (file, error)) << name << ", seed " << seed;
            EXPECT_EQ (error, kDamaged) << name << ", seed " << seed;
        }
}

// ---- Ogg Vorbis ------------------------------------------------------------

/** The file through oggdec as 16-bit samples, channels interleaved. */
std::vector<int16_t> decodeWithOggdec (const juce::File& file)
{
    const auto raw = file.withFileExtension (".raw");
    if (! test::runTool (
            {"oggdec", "--quiet", "--raw", "--bits", "16", "--output", raw.getFullPathName(), file.getFullPathName()}))
        return {};
    Bytes bytes;
    raw.loadFileAsData (bytes);
    std::vector<int16_t> samples (bytes.getSize() / 2);
    std::memcpy (samples.data(), bytes.getData(), samples.size() * 2);
    return samples;
}

// Short Ogg Vorbis files from oggenc (their audio on one page or two), and
// from the other encoders, open with the exact length and samples oggdec
// decodes.
TEST (CraftedDamage, ShortOggVorbisOpensExactly)
{
    const auto* guitars = excerpts().find ("ffmpeg WAV 16-bit, guitars");
    ASSERT_NE (guitars, nullptr);

    juce::AudioBuffer<float> source;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (guitars->source.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        source.setSize (2, static_cast<int> (reader->lengthInSamples));
        ASSERT_TRUE (reader->read (&source, 0, source.getNumSamples(), 0, true, true));
    }

    // The other encoders of the excerpts write such files too.
    const std::pair<const char*, juce::StringArray> encoders[] = {
        {"oggenc", {"oggenc", "-Q", "-q", "5", "-o", "{out}", "{in}"}},
        {"ffmpeg libvorbis",
         {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "{in}", "-c:a", "libvorbis",
          "{out}"}},
        {"sox", {"sox", "{in}", "{out}"}},
    };
    for (const auto& [encoder, command] : encoders)
        for (const int frames : {1, 2, 64, 100, 1000, 2048, 4410, 10000, 44100})
        {
            const auto label = std::string (encoder) + ", " + std::to_string (frames) + " frames";
            juce::AudioBuffer<float> excerpt (2, frames);
            for (int ch = 0; ch < 2; ++ch)
                excerpt.copyFrom (ch, 0, source, ch, 0, frames);

            const auto wavFile = excerpts().scratch ("short.wav");
            const auto oggFile = excerpts().scratch ("short.ogg");
            ASSERT_TRUE (test::writeWav (wavFile, excerpt, guitars->sampleRate, 16)) << label;
            auto arguments = command;
            for (auto& argument : arguments)
                argument =
                    argument.replace ("{in}", wavFile.getFullPathName()).replace ("{out}", oggFile.getFullPathName());
            ASSERT_TRUE (test::runTool (arguments)) << label;

            const auto reference = decodeWithOggdec (oggFile);
            ASSERT_EQ (reference.size(), 2u * static_cast<size_t> (frames)) << label << ": oggdec";

            AudioFileManager manager;
            juce::String error;
            ASSERT_TRUE (manager.load (oggFile, error)) << label << ": " << error;
            ASSERT_EQ (manager.getNumFrames(), frames) << label;

            // oggdec rounds to 16 bits: within one step of it.
            float worst = 0.0f;
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    worst = std::max (
                        worst, std::abs (manager.getBuffer().getSample (ch, i) * 32768.0f
                                         - static_cast<float> (
                                             reference[2 * static_cast<size_t> (i) + static_cast<size_t> (ch)])));
            EXPECT_LE (worst, 1.0f) << label;
        }
}
} // namespace
} // namespace lathewise
