#include "audio/AudioFileManager.h"
#include "audio/FfmpegAudioFormat.h"

#include "AudioFileFixtures.h"
#include "ExternalTool.h"
#include "ThreadingScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace lathewise
{
namespace
{
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";
const char* const kSong = ".deps/songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";

// Twenty seconds: well past the length from which a FLAC song decodes in halves.
constexpr double kExcerptSeconds = 20.0;

/** The PCM sources the encoders are given. */
struct Source
{
    const char* id;
    int rate;
    const char* codec;
};
const Source kSources[] = {{"44k16", 44100, "pcm_s16le"}, {"44k24", 44100, "pcm_s24le"}, {"96k24", 96000, "pcm_s24le"}};

/** One encoder with its settings; "{in}" and "{out}" stand for the files. */
struct Encoding
{
    const char* name;
    const char* source;
    juce::StringArray arguments;
};

juce::StringArray ffmpegFlac (const juce::StringArray& options = {})
{
    juce::StringArray arguments{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                "-y",     "-i",           "{in}",      "-c:a",  "flac"};
    arguments.addArray (options);
    arguments.add ("{out}");
    return arguments;
}

std::vector<Encoding> encodings()
{
    return {
        {"flac -5", "44k16", {"flac", "-s", "-f", "-o", "{out}", "{in}"}},
        {"flac -8 24-bit", "44k24", {"flac", "-s", "-f", "-8", "-o", "{out}", "{in}"}},
        {"flac -0 without a seek table", "44k16", {"flac", "-s", "-f", "-0", "--no-seektable", "-o", "{out}", "{in}"}},
        {"flac 96 kHz 24-bit", "96k24", {"flac", "-s", "-f", "-o", "{out}", "{in}"}},
        {"ffmpeg flac", "44k16", ffmpegFlac()},
        {"ffmpeg flac 96 kHz 24-bit", "96k24", ffmpegFlac ({"-sample_fmt", "s32"})},
        {"sox flac 24-bit", "44k24", {"sox", "{in}", "{out}"}},
    };
}

/** A real song's excerpt as PCM WAV sources and in every encoding above. */
struct Excerpts
{
    test::TempFolder folder;
    juce::StringArray failures;
    struct Encoded
    {
        juce::String name;
        juce::File file;
        juce::File source;
    };
    std::vector<Encoded> encoded;

    Excerpts()
    {
        const auto song = juce::File (LATHEWISE_SOURCE_DIR).getChildFile (kSong).getFullPathName();
        for (const auto& source : kSources)
            if (! test::runTool ({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", "30", "-t",
                                  juce::String (kExcerptSeconds), "-i", song, "-ar", juce::String (source.rate), "-c:a",
                                  source.codec, "-bitexact", wavOf (source.id).getFullPathName()}))
                failures.add (source.id);

        for (const auto& encoding : encodings())
        {
            const auto out = folder.file (juce::String (encoding.name).replaceCharacters (" -", "__") + ".flac");
            auto arguments = encoding.arguments;
            for (auto& argument : arguments)
                argument = argument.replace ("{in}", wavOf (encoding.source).getFullPathName())
                               .replace ("{out}", out.getFullPathName());
            if (test::runTool (arguments) && out.getSize() > 0)
                encoded.push_back ({encoding.name, out, wavOf (encoding.source)});
            else
                failures.add (encoding.name);
        }
    }

    juce::File wavOf (const char* id) const { return folder.file (juce::String (id) + ".wav"); }
};

juce::AudioBuffer<float> readWhole (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio (static_cast<int> (reader.numChannels), static_cast<int> (reader.lengthInSamples));
    if (! reader.read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return {};
    return audio;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t)a.getNumSamples()) != 0)
            return false;
    return true;
}

/** A copy of the file's frames appended to it: the first share of them, or
    with a negative share the last. A decoder seeking to the middle can land
    in the copy, which holds the same frames. */
bool appendFrames (const juce::File& file, double share)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    // After "fLaC", metadata blocks: a last-block flag, a type and a 24-bit length.
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    size_t first = 4;
    for (bool last = false; ! last && first + 4 <= bytes.getSize();)
    {
        last = (data[first] & 0x80) != 0;
        first += 4
                 + (static_cast<size_t> (data[first + 1]) << 16 | static_cast<size_t> (data[first + 2]) << 8
                    | data[first + 3]);
    }
    const auto frames = bytes.getSize() - first;
    const auto count = static_cast<size_t> (static_cast<double> (frames) * std::abs (share));
    const auto from = share < 0 ? bytes.getSize() - count : first;
    juce::MemoryBlock copy (data + from, count);
    bytes.append (copy.getData(), copy.getSize());
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** The file through the FLAC decoder, threaded (in halves) or on one core. */
struct Decoded
{
    bool opened = false;
    bool inHalves = false;
    bool damaged = false;
    juce::AudioBuffer<float> audio;
};

Decoded decode (const juce::File& file, bool threaded)
{
    test::ThreadingScope threading (threaded);
    auto format = FfmpegAudioFormat::createFlacDecoder();
    std::unique_ptr<juce::AudioFormatReader> reader (
        format->createReaderFor (file.createInputStream().release(), true));
    Decoded decoded;
    if (reader == nullptr)
        return decoded;
    const auto& ffmpegReader = static_cast<const FfmpegAudioFormat::Reader&> (*reader);
    decoded.opened = true;
    decoded.inHalves = ffmpegReader.wasDecodedInHalves();
    decoded.damaged = ffmpegReader.isDamaged();
    if (! decoded.damaged)
        decoded.audio = readWhole (*reader);
    return decoded;
}
} // namespace

// On both cores a FLAC song decodes in two halves that meet on a frame both
// decoded. Whatever wrote the file (seek table or none, block sizes, bit
// depths, rates), the samples are exactly the source's and those of the
// decode on one core.
TEST (FlacInHalves, EveryEncoderDecodesToTheSourceExactly)
{
    const Excerpts excerpts;
    ASSERT_TRUE (excerpts.failures.isEmpty()) << excerpts.failures.joinIntoString ("; ");
    ASSERT_EQ (excerpts.encoded.size(), encodings().size());

    for (const auto& e : excerpts.encoded)
    {
        const auto name = e.name.toStdString();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> sourceReader (
            wav.createReaderFor (e.source.createInputStream().release(), true));
        ASSERT_NE (sourceReader, nullptr) << name;
        const auto source = readWhole (*sourceReader);

        const auto halves = decode (e.file, true);
        ASSERT_TRUE (halves.opened && ! halves.damaged) << name;
        EXPECT_TRUE (halves.inHalves) << name;
        EXPECT_TRUE (sameSamples (halves.audio, source)) << name;

        const auto whole = decode (e.file, false);
        ASSERT_TRUE (whole.opened && ! whole.damaged) << name;
        EXPECT_FALSE (whole.inHalves) << name;
        EXPECT_TRUE (sameSamples (halves.audio, whole.audio)) << name;
    }
}

// Damage in either half, or a missing end, is found as it is by the decode on
// one core: the loader refuses the file with the damaged-file message.
TEST (FlacInHalves, DamageInEitherHalfIsRefused)
{
    const Excerpts excerpts;
    ASSERT_FALSE (excerpts.encoded.empty()) << excerpts.failures.joinIntoString ("; ");
    const auto& original = excerpts.encoded.front();

    struct Damage
    {
        const char* name;
        std::function<bool (const juce::File&)> apply;
    };
    const Damage damages[] = {
        {"byte flipped at 25 %", [] (const juce::File& f) { return test::flipBits (f, f.getSize() / 4, 0x5a); }},
        {"byte flipped at 75 %", [] (const juce::File& f) { return test::flipBits (f, f.getSize() * 3 / 4, 0x5a); }},
        {"junk spliced at 75 %", [] (const juce::File& f) { return test::insertJunk (f, f.getSize() * 3 / 4, 3000); }},
        {"cut at 60 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 6 / 10); }},
        {"cut 1 byte short", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() - 1); }},
        {"its frames appended again", [] (const juce::File& f) { return appendFrames (f, 1.0); }},
        {"the first half of its frames appended again", [] (const juce::File& f) { return appendFrames (f, 0.5); }},
        {"the second half of its frames appended again", [] (const juce::File& f) { return appendFrames (f, -0.5); }},
    };

    for (const auto& damage : damages)
    {
        const auto file = excerpts.folder.file ("damaged.flac");
        ASSERT_TRUE (original.file.copyFileTo (file)) << damage.name;
        ASSERT_TRUE (damage.apply (file)) << damage.name;

        for (const bool threaded : {true, false})
        {
            test::ThreadingScope threading (threaded);
            AudioFileManager manager;
            juce::String error;
            EXPECT_FALSE (manager.load (file, error)) << damage.name << (threaded ? ", in halves" : ", on one core");
            EXPECT_EQ (error, kDamaged) << damage.name;
        }
    }
}
// The decode tells its progress as it goes, in halves as on one core: the
// shares rise to the whole song, and a progress function that asks to stop
// ends the decode there, the stream counting as damaged.
TEST (FlacInHalves, ProgressRisesAndCanStopTheDecode)
{
    const Excerpts excerpts;
    ASSERT_FALSE (excerpts.encoded.empty()) << excerpts.failures.joinIntoString ("; ");
    const auto& excerpt = excerpts.encoded.front();
    for (const bool threaded : {true, false})
        for (const double stopAt : {2.0, 0.3})
        {
            const std::string name =
                std::string (threaded ? "in halves" : "on one core") + (stopAt < 1.0 ? ", stopped at 30 %" : "");
            test::ThreadingScope threading (threaded);
            auto format = FfmpegAudioFormat::createFlacDecoder();
            std::vector<double> shares;
            format->setDecodeProgress (
                [&] (double share)
                {
                    shares.push_back (share);
                    return share < stopAt;
                });
            std::unique_ptr<juce::AudioFormatReader> reader (
                format->createReaderFor (excerpt.file.createInputStream().release(), true));
            ASSERT_NE (reader, nullptr) << name;
            const auto& decoded = static_cast<const FfmpegAudioFormat::Reader&> (*reader);
            ASSERT_GE (shares.size(), 10u) << name;
            for (size_t i = 1; i < shares.size(); ++i)
                EXPECT_GT (shares[i], shares[i - 1]) << name << " report " << i;
            if (stopAt > 1.0)
            {
                EXPECT_FALSE (decoded.isDamaged()) << name;
                EXPECT_GE (shares.back(), 0.99) << name;
                EXPECT_LE (shares.back(), 1.0) << name;
            }
            else
            {
                EXPECT_TRUE (decoded.isDamaged()) << name;
                EXPECT_GE (shares.back(), stopAt) << name;
                EXPECT_LT (shares.back(), stopAt + 0.01) << name << ": no report after the stop";
            }
        }
}

} // namespace lathewise
