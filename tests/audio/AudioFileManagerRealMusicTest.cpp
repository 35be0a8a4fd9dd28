/*
 * Opens real songs, encoded by common command-line tools, through AudioFileManager and checks the
 * result against outside references. One test compares length, samples and loudness with FFmpeg's
 * decode and libebur128, one damages copies of the excerpts and checks what still loads, and one
 * has the tools write tags and reads them back. The excerpts come from one set reached through
 * excerpts() and are looked up by encoding name, so damage is done to scratch copies and not to
 * the set itself. Each test asserts that the songs are available before it touches that set.
 */
#include "audio/AudioFileManager.h"
#include "metering/LoudnessAnalyzer.h"

#include "AudioFileFixtures.h"
#include "ExternalTool.h"
#include "RealMusicExcerpts.h"
#include "ReferenceLoudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>

namespace lathewise
{
namespace
{
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";

// "analyze" against libebur128 on FFmpeg's own decode of the same file.
constexpr double kLoudnessToleranceLu = 0.05;

// Our decode against FFmpeg's command-line decoder, sample by sample; both
// deliver float, integer formats scale by the same powers of two.
constexpr float kSampleTolerance = 1.0e-5f;

const test::RealMusicExcerpts& excerpts()
{
    return test::RealMusicExcerpts::get();
}

/** The first frames of a buffer as a two-channel copy. */
juce::AudioBuffer<float> firstFrames (const juce::AudioBuffer<float>& buffer, int frames)
{
    // Nothing is checked here: the caller must make sure that the buffer has at least one channel
    // and that many frames.
    juce::AudioBuffer<float> copy (2, frames);
    // A mono buffer has only channel 0, so jmin (1, 0) copies it to both sides; of more than two
    // channels, the first two are taken.
    for (int ch = 0; ch < 2; ++ch)
        copy.copyFrom (ch, 0, buffer, juce::jmin (ch, buffer.getNumChannels() - 1), 0, frames);
    return copy;
}

// Both buffers need two channels and at least that many samples. Taking the largest gap lets one
// wrong sample fail a comparison, where an average would hide it. Zero frames give 0.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int frames)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Every encoder ran, and every excerpt in every encoding opens, with the
// source's exact length (every type here is lossless or lossy with gapless
// information), the same samples as FFmpeg's command-line decoder and the
// loudness libebur128 reads there.
TEST (AudioFileManagerRealMusic, EveryEncodingOpensWithExactLengthAndLoudness)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available()) << "run scripts/setup: it unpacks the songs into .deps";
    // An encoder that failed is reported without ending the test, so the encodings that did work
    // are still checked.
    EXPECT_TRUE (excerpts().failures.isEmpty()) << excerpts().failures.joinIntoString ("; ").toStdString();
    // Guards the loop below, which would pass without checking anything if the list were empty.
    EXPECT_GE (excerpts().encoded.size(), 50u);

    for (const auto& e : excerpts().encoded)
    {
        const auto name = e.name.toStdString();
        AudioFileManager manager;
        juce::String error;
        const bool loaded = manager.load (e.file, error);
        EXPECT_TRUE (loaded) << name << ": " << error;
        if (! loaded)
            continue;

        EXPECT_EQ (manager.getNumFrames(), e.sourceFrames) << name;
        EXPECT_EQ (manager.getSampleRate(), e.sampleRate) << name;

        // FFmpeg's decoder keeps an AAC encoder's end padding; the edit list
        // says where the song ends.
        const auto reference = test::decodeWithFfmpeg (e.file, 2);
        // A wrong length was reported above without stopping, so the shorter of the two bounds the
        // comparison and no read runs past the end of our buffer.
        const auto frames = static_cast<int> (juce::jmin<juce::int64> (e.sourceFrames, manager.getNumFrames()));
        ASSERT_GE (reference.getNumSamples(), frames) << name;
        const auto same = firstFrames (reference, frames);

        EXPECT_LE (largestDifference (manager.getBuffer(), same, frames), kSampleTolerance) << name;

        // Both meters get the same span, because the reference was cut to the song first and its
        // padding can't shift the reading. Against -14.00 LUFS, -14.03 passes and -14.06 fails.
        const auto ours = LoudnessAnalyzer::analyze (manager.getBuffer(), manager.getSampleRate(), nullptr);
        const auto theirs = test::measureWithLibebur128 (same, e.sampleRate);
        EXPECT_NEAR (ours.lufs, theirs.integratedLufs, kLoudnessToleranceLu) << name;

        std::cout << "  opens  " << name << ": " << manager.getNumFrames() << " frames at " << e.sampleRate << " Hz, "
                  << ours.lufs << " LUFS (libebur128 " << theirs.integratedLufs << ")\n";
    }
}

// A named way to spoil a file in place; a false from apply ends the test, as the file would not be
// in the state that the row describes.
struct Damage
{
    const char* name;
    std::function<bool (const juce::File&)> apply;
};

// The position of an entry here is the position of its letter in each row's outcomes, so adding,
// removing or moving one means editing every row. Sizes are multiplied before they are divided: a
// file of 1005 bytes cut at 30 % keeps 3015 / 10 = 301 bytes.
const Damage kDamages[] = {
    {"cut at 30 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 3 / 10); }},
    {"cut at 70 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 7 / 10); }},
    {"cut 1 byte short", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() - 1); }},
    {"byte flipped mid-file", [] (const juce::File& f) { return test::flipBits (f, f.getSize() / 2, 0x5a); }},
    {"junk spliced mid-file", [] (const juce::File& f) { return test::insertJunk (f, f.getSize() / 2, 3000); }},
    {"Ogg page dropped", [] (const juce::File& f) { return test::dropOggPage (f, f.getSize() / 2); }},
};

/** One encoding of the first excerpt and what each damage above leads to
    ('R' refused, 'E' exact length, '-' not applicable), with the reason. */
struct DamageRow
{
    // The key for find, so it must equal the name of an excerpt exactly.
    const char* encoding;
    // In "RRRER-" the E at index 3 means that the flipped byte must load at full length, and the
    // dash at index 5 skips the dropped Ogg page.
    const char* outcomes;
    const char* why;
};

// Junk spliced into WAV or AIFF leaves the declared size as it was, so the length still holds and
// the junk is read as samples.
const DamageRow kDamageRows[] = {
    {"oggenc -q 5, guitars", "RRRRRR", "Ogg: page checksums, sequence numbers, end-of-stream page"},
    {"ffmpeg libvorbis, guitars", "RRRRRR", "Ogg: page checksums, sequence numbers, end-of-stream page"},
    {"opusenc, guitars", "RRRRRR", "Ogg: page checksums, sequence numbers, end-of-stream page"},
    {"lame -V 2 (VBR), guitars", "RRRER-", "MP3: Xing frame and byte counts; a flipped byte is just other audio"},
    {"lame -b 192 (CBR), guitars", "RRRER-", "MP3: Info frame and byte counts; a flipped byte is just other audio"},
    {"flac -5, guitars", "RRRRR-", "FLAC: frame checksums, STREAMINFO total samples"},
    {"ffmpeg aac, guitars", "RRRER-", "MP4: sample table and atom sizes; AAC carries no checksum"},
    {"ffmpeg alac, guitars", "RRRER-", "MP4: sample table and atom sizes; ALAC carries no checksum"},
    {"ffmpeg WAV 16-bit, guitars", "RRREE-", "WAV: the data chunk's size; PCM carries no checksum"},
    {"ffmpeg AIFF 16-bit, guitars", "RRREE-", "AIFF: the sound chunk's size; PCM carries no checksum"},
};

// Damaged copies of real excerpts are refused with the damaged-file message,
// or decode with their exact length where the container proves nothing is
// missing and the codec has no checksum to prove a changed byte wrong.
TEST (AudioFileManagerRealMusic, DamagedVariantsAreRefusedOrExact)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());

    for (const auto& row : kDamageRows)
    {
        const auto* original = excerpts().find (row.encoding);
        ASSERT_NE (original, nullptr) << row.encoding;

        // One index walks kDamages and the letters together, so each outcomes string needs a
        // letter for every entry.
        for (size_t d = 0; d < std::size (kDamages); ++d)
        {
            const auto expected = row.outcomes[d];
            if (expected == '-')
                continue;

            const auto label = std::string (row.encoding) + ", " + kDamages[d].name + " (" + row.why + ")";
            // The extension is kept because load goes by it to find a decoder. The same scratch
            // name serves for each damage, so every round begins with a new copy of the intact
            // excerpt.
            const auto file = excerpts().scratch ("damaged" + original->file.getFileExtension());
            ASSERT_TRUE (original->file.copyFileTo (file)) << label;
            ASSERT_TRUE (kDamages[d].apply (file)) << label;

            AudioFileManager manager;
            juce::String error;
            const bool loaded = manager.load (file, error);
            if (expected == 'R')
            {
                EXPECT_FALSE (loaded) << label;
                EXPECT_EQ (error, kDamaged) << label;
            }
            else
            {
                EXPECT_TRUE (loaded) << label << ": " << error;
                if (loaded)
                {
                    // Only the length is compared here, since a flipped byte or a splice does
                    // change the samples.
                    EXPECT_EQ (manager.getNumFrames(), original->sourceFrames) << label;
                }
            }
            std::cout << "  " << (loaded ? "opens  " : "refused") << " " << label << "\n";
        }
    }
}
// Tags written by the real tools (ID3v2 frames, Vorbis comments, FLAC and
// Opus comments, MP4 atoms, WAV INFO entries) arrive as the six fields.
TEST (AudioFileManagerRealMusic, TagsFromRealToolsArrive)
{
    ASSERT_TRUE (test::RealMusicExcerpts::available());
    const auto* flac = excerpts().find ("flac -5, guitars");
    const auto* opus = excerpts().find ("opusenc, guitars");
    ASSERT_NE (flac, nullptr);
    ASSERT_NE (opus, nullptr);

    const auto expected = test::makeFullMetadata();
    const auto in = flac->source.getFullPathName();
    const auto in48 = opus->source.getFullPathName();
    auto out = [] (const char* name) { return excerpts().scratch (name).getFullPathName(); };

    const juce::String t = expected.title, a = expected.artist, l = expected.album, g = expected.genre,
                       d = expected.date, c = expected.comment;

    // FFmpeg's command line with the six fields as metadata options.
    auto ffmpegTagged = [&] (const juce::StringArray& codec, const juce::String& file)
    {
        // The -y option overwrites a file left by an earlier run and -nostdin keeps FFmpeg from
        // reading the terminal, so the command runs unattended.
        juce::StringArray command{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", in};
        command.addArray (codec);
        // The element type is deduced from the first pair alone, which is why only that one spells
        // it out.
        for (const auto& [key, value] : {std::pair<const char*, juce::String>{"title", t},
                                         {"artist", a},
                                         {"album", l},
                                         {"genre", g},
                                         {"date", d},
                                         {"comment", c}})
            command.addArray ({"-metadata", juce::String (key) + "=" + value});
        // FFmpeg applies options to the output named after them, so the file has to come last.
        command.add (file);
        return command;
    };

    struct Case
    {
        const char* name;
        juce::String file;
        juce::StringArray command;
    };

    // Each output path is built twice, once to load and once inside the command, and the two must
    // stay the same or the load looks for a file that the tool never wrote. The WAV row passes no
    // codec and leaves that choice to FFmpeg.
    const Case cases[] = {
        {"lame ID3v2",
         out ("tags-lame.mp3"),
         {"lame", "--quiet", "--add-id3v2", "--tt", t, "--ta", a, "--tl", l, "--tg", g, "--ty", d, "--tc", c, in,
          out ("tags-lame.mp3")}},
        {"oggenc Vorbis comments",
         out ("tags-oggenc.ogg"),
         {"oggenc", "-Q", "-t", t, "-a", a, "-l", l, "-G", g, "-d", d, "-c", "COMMENT=" + c, "-o",
          out ("tags-oggenc.ogg"), in}},
        {"flac Vorbis comments",
         out ("tags-flac.flac"),
         {"flac", "-s", "-f", "-T", "TITLE=" + t, "-T", "ARTIST=" + a, "-T", "ALBUM=" + l, "-T", "GENRE=" + g, "-T",
          "DATE=" + d, "-T", "COMMENT=" + c, "-o", out ("tags-flac.flac"), in}},
        {"opusenc comments",
         out ("tags-opusenc.opus"),
         {"opusenc", "--quiet", "--title", t, "--artist", a, "--album", l, "--genre", g, "--date", d, "--comment",
          "COMMENT=" + c, in48, out ("tags-opusenc.opus")}},
        {"ffmpeg MP4 atoms", out ("tags-ffmpeg.m4a"), ffmpegTagged ({"-c:a", "aac"}, out ("tags-ffmpeg.m4a"))},
        {"ffmpeg WAV INFO", out ("tags-ffmpeg.wav"), ffmpegTagged ({}, out ("tags-ffmpeg.wav"))},
    };

    for (const auto& tagged : cases)
    {
        ASSERT_TRUE (test::runTool (tagged.command)) << tagged.name;
        AudioFileManager manager;
        juce::String error;
        ASSERT_TRUE (manager.load (juce::File (tagged.file), error)) << tagged.name << ": " << error;
        // Compares the whole record, so one lost or altered field fails; the message prints all
        // six to show which.
        EXPECT_EQ (manager.getMetadata(), expected)
            << tagged.name << ": " << manager.getMetadata().title << " / " << manager.getMetadata().artist << " / "
            << manager.getMetadata().album << " / " << manager.getMetadata().genre << " / "
            << manager.getMetadata().date << " / " << manager.getMetadata().comment;
    }
}
} // namespace
} // namespace lathewise
