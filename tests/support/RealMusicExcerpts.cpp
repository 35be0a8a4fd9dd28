/*
 * Cuts a short excerpt from each song, converts it to PCM WAV sources and has a table of
 * command-line encoders turn those into compressed and uncompressed files. The work is done once,
 * when get() is first called: makeSources() must run before encodeAll(), which reads its files by
 * the names sourceFile() gives them. Each encoding is kept with its source, the source's length
 * and its rate, for find() to look up by name. A tool that fails adds an entry to failures and the
 * rest carry on.
 */
#include "RealMusicExcerpts.h"

#include "ExternalTool.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lathewise::test
{
namespace
{
const char* const kSongsFolder = LATHEWISE_SOURCE_DIR "/.deps";

/** A song of the game-music packages, both at 44.1 kHz. */
struct Song
{
    const char* name;
    const char* path; // under .deps
};

const Song kSongs[] = {
    {"guitars", "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg"},
    {"synths", "songs-mp3/usr/share/games/asc/music/machine_wars.mp3"},
};

// Three seconds from 30 s in: long enough for the loudness gate, short enough
// to keep some forty encodings quick.
constexpr int kExcerptStartFrame = 30 * 44100;
// 132300 frames, so the excerpt covers frames 1323000 up to, but not including, 1455300 of the
// song.
constexpr int kExcerptFrames = 3 * 44100;

/** The PCM sources an encoder is given: rate and sample format. */
struct SourceKind
{
    const char* id;
    int sampleRate;
    const char* codec;
};

// Encoder rows refer to these by id, so an id must match its use in encoders() exactly. The low
// rates serve the MPEG-2 and MPEG-2.5 rows, and 48 kHz the Opus ones.
const SourceKind kSourceKinds[] = {
    {"44k16", 44100, "pcm_s16le"}, {"44k24", 44100, "pcm_s24le"}, {"48k16", 48000, "pcm_s16le"},
    {"24k16", 24000, "pcm_s16le"}, {"22k16", 22050, "pcm_s16le"}, {"16k16", 16000, "pcm_s16le"},
    {"12k16", 12000, "pcm_s16le"}, {"11k16", 11025, "pcm_s16le"}, {"8k16", 8000, "pcm_s16le"},
};

/** One encoder with its settings; "{in}" and "{out}" stand for the files. */
struct Encoder
{
    // Joined with the song's name it forms the key for find() and the base of the output's file
    // name, so it must be unique in the table.
    const char* name;
    const char* source; // a SourceKind id
    const char* extension;
    bool everySong; // false: the first song only (the rarer sample rates)
    juce::StringArray arguments;
};

// The order matters to ffmpeg: options apply to the next file named, so the codec options must
// stand after the input and before the output.
juce::StringArray ffmpegTo (const juce::StringArray& codecOptions)
{
    juce::StringArray arguments{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", "{in}"};
    arguments.addArray (codecOptions);
    arguments.add ("{out}");
    return arguments;
}

// Where a row names no format, as in the plain sox ones, the tool goes by the extension of the
// output file, so the extension is part of the setting. The source column decides the bit depth
// and rate that reach the encoder.
std::vector<Encoder> encoders()
{
    return {
        {"oggenc -q 5", "44k16", ".ogg", true, {"oggenc", "-Q", "-q", "5", "-o", "{out}", "{in}"}},
        {"oggenc -q 0", "44k16", ".ogg", true, {"oggenc", "-Q", "-q", "0", "-o", "{out}", "{in}"}},
        {"ffmpeg libvorbis", "44k16", ".ogg", true, ffmpegTo ({"-c:a", "libvorbis"})},
        {"sox vorbis", "44k16", ".ogg", true, {"sox", "{in}", "{out}"}},
        {"lame -V 2 (VBR)", "44k16", ".mp3", true, {"lame", "--quiet", "-V", "2", "{in}", "{out}"}},
        {"lame -b 192 (CBR)", "44k16", ".mp3", true, {"lame", "--quiet", "-b", "192", "{in}", "{out}"}},
        {"ffmpeg libmp3lame 192k", "44k16", ".mp3", true, ffmpegTo ({"-c:a", "libmp3lame", "-b:a", "192k"})},
        {"ffmpeg libmp3lame VBR", "44k16", ".mp3", true, ffmpegTo ({"-c:a", "libmp3lame", "-q:a", "4"})},
        {"lame MPEG-2 24 kHz", "24k16", ".mp3", false, {"lame", "--quiet", "-V", "4", "{in}", "{out}"}},
        {"ffmpeg libmp3lame MPEG-2 22.05 kHz", "22k16", ".mp3", false, ffmpegTo ({"-c:a", "libmp3lame"})},
        {"ffmpeg libmp3lame MPEG-2 16 kHz", "16k16", ".mp3", false, ffmpegTo ({"-c:a", "libmp3lame"})},
        {"ffmpeg libmp3lame MPEG-2.5 12 kHz", "12k16", ".mp3", false, ffmpegTo ({"-c:a", "libmp3lame"})},
        {"lame MPEG-2.5 11.025 kHz", "11k16", ".mp3", false, {"lame", "--quiet", "-b", "32", "{in}", "{out}"}},
        {"ffmpeg libmp3lame MPEG-2.5 8 kHz", "8k16", ".mp3", false, ffmpegTo ({"-c:a", "libmp3lame"})},
        {"flac -5", "44k16", ".flac", true, {"flac", "-s", "-f", "-o", "{out}", "{in}"}},
        {"flac -8 24-bit", "44k24", ".flac", true, {"flac", "-s", "-f", "-8", "-o", "{out}", "{in}"}},
        {"ffmpeg flac", "44k16", ".flac", true, ffmpegTo ({"-c:a", "flac"})},
        {"sox flac 24-bit", "44k24", ".flac", true, {"sox", "{in}", "{out}"}},
        {"opusenc", "48k16", ".opus", true, {"opusenc", "--quiet", "{in}", "{out}"}},
        {"ffmpeg libopus", "48k16", ".opus", true, ffmpegTo ({"-c:a", "libopus", "-b:a", "128k"})},
        {"ffmpeg aac", "44k16", ".m4a", true, ffmpegTo ({"-c:a", "aac", "-b:a", "192k"})},
        {"ffmpeg aac faststart", "44k16", ".m4a", true,
         ffmpegTo ({"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"})},
        {"ffmpeg alac", "44k16", ".m4a", true, ffmpegTo ({"-c:a", "alac"})},
        {"ffmpeg WAV 8-bit", "44k16", ".wav", true, ffmpegTo ({"-c:a", "pcm_u8"})},
        {"ffmpeg WAV 16-bit", "44k16", ".wav", true, ffmpegTo ({"-c:a", "pcm_s16le"})},
        {"ffmpeg WAV 24-bit (extensible)", "44k24", ".wav", true, ffmpegTo ({"-c:a", "pcm_s24le"})},
        {"ffmpeg WAV 32-bit float", "44k24", ".wav", true, ffmpegTo ({"-c:a", "pcm_f32le"})},
        {"sox WAV 24-bit", "44k24", ".wav", true, {"sox", "{in}", "-b", "24", "{out}"}},
        {"sox WAV 32-bit float", "44k24", ".wav", true, {"sox", "{in}", "-e", "floating-point", "-b", "32", "{out}"}},
        {"ffmpeg AIFF 16-bit", "44k16", ".aiff", true, ffmpegTo ({"-c:a", "pcm_s16be"})},
        {"sox AIFF 24-bit", "44k24", ".aiff", true, {"sox", "{in}", "-b", "24", "{out}"}},
    };
}

// The reader takes over the released stream, and the flag true has it deleted even if no reader
// can be made. An unreadable file gives -1, distinct from an empty one.
juce::int64 wavFrames (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}

// The one place that forms these names, such as "guitars-44k16.wav", so that the writing and the
// reading step agree.
juce::File sourceFile (const TempFolder& folder, const char* song, const char* kind)
{
    return folder.file (juce::String (song) + "-" + kind + ".wav");
}
} // namespace

// One missing song is enough for false, since both steps go through the whole list.
bool RealMusicExcerpts::available()
{
    for (const auto& song : kSongs)
        if (! juce::File (juce::String (kSongsFolder) + "/" + song.path).existsAsFile())
            return false;
    return true;
}

const RealMusicExcerpts& RealMusicExcerpts::get()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait until the encodings are done.
    static const std::unique_ptr<RealMusicExcerpts> excerpts (new RealMusicExcerpts());
    return *excerpts;
}

RealMusicExcerpts::RealMusicExcerpts()
{
    // Without the songs nothing is encoded and nothing is added to failures, so an empty failures
    // list alone does not show that the encoders worked.
    if (! available())
        return;
    makeSources();
    encodeAll();
}

void RealMusicExcerpts::makeSources()
{
    for (const auto& song : kSongs)
    {
        // The positions count frames at the song's own 44.1 kHz, because the filter runs before
        // the conversion that -ar asks for. A 22.05 kHz source thus covers the same three seconds
        // in about 66150 frames.
        const auto trim = "atrim=start_sample=" + juce::String (kExcerptStartFrame)
                          + ":end_sample=" + juce::String (kExcerptStartFrame + kExcerptFrames);
        for (const auto& kind : kSourceKinds)
        {
            // -bitexact keeps ffmpeg's own LIST chunk out of the sources.
            const auto out = sourceFile (folder, song.name, kind.id);
            if (! runTool ({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                            juce::String (kSongsFolder) + "/" + song.path, "-af", trim, "-ar",
                            juce::String (kind.sampleRate), "-c:a", kind.codec, "-bitexact", out.getFullPathName()}))
                failures.add (out.getFileName());
        }
    }
}

void RealMusicExcerpts::encodeAll()
{
    const auto table = encoders();
    for (const auto& song : kSongs)
    {
        for (const auto& encoder : table)
        {
            // Comparing addresses works because song is a reference into kSongs; a copy in the
            // loop would never equal the first element.
            if (! encoder.everySong && &song != &kSongs[0])
                continue;

            const auto name = juce::String (encoder.name) + ", " + song.name;
            const auto in = sourceFile (folder, song.name, encoder.source);
            // Spaces and parentheses become underscores, so "lame -V 2 (VBR)" turns into
            // "lame_-V_2__VBR_". The name holds both encoder and song, which keeps the outputs of
            // the two songs apart.
            const auto out = folder.file (juce::File::createLegalFileName (name).replaceCharacters (" ,()", "____")
                                          + encoder.extension);

            // A copy, because the row is used again for the next song and must keep its
            // placeholders.
            auto arguments = encoder.arguments;
            for (auto& argument : arguments)
                argument = argument.replace ("{in}", in.getFullPathName()).replace ("{out}", out.getFullPathName());

            // The source's rate, looked up by id; wrapping the id in a juce::String compares the
            // text rather than two pointers. It stays 0 if no kind matches.
            double rate = 0.0;
            for (const auto& kind : kSourceKinds)
                if (juce::String (kind.id) == encoder.source)
                    rate = kind.sampleRate;

            // The size check also catches a tool that reports success but leaves an empty or
            // missing file. The length recorded is that of the PCM source, not of the encoded
            // file, so it can serve as the reference for a decoder.
            if (runTool (arguments) && out.getSize() > 0)
                encoded.push_back ({name, out, in, wavFrames (in), rate});
            else
                failures.add (name);
        }
    }
}

// Takes the full name, such as "opusenc, synths", and returns null when that encoding failed or
// was not made. The pointer leads into the encoded list, so it holds only while that list is
// unchanged.
const RealMusicExcerpts::Encoded* RealMusicExcerpts::find (const juce::String& name) const
{
    for (const auto& e : encoded)
        if (e.name == name)
            return &e;
    return nullptr;
}
} // namespace lathewise::test
