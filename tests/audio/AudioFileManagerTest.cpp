/*
 * Checks AudioFileManager on small files that the tests write themselves or take from fixtures:
 * which formats it registers, what a load leaves in its buffer, properties and metadata, and which
 * message a refused file gives. The usual path is to write a file into the test's own folder, load
 * it with a new manager and compare the getters with what was written. Other tests follow one
 * manager through a failed load, a clear or a swap, to see what it keeps and what it drops. The
 * overview tests call the static computeOverview directly on buffers with hand-worked results.
 */
#include "audio/AudioFileManager.h"

#include "AudioFileFixtures.h"
#include "TestSignals.h"
#include "ThreadingScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lathewise
{
namespace
{
// The tests compare these texts in full with what load reports, so a change of wording there has
// to be made here too.
const juce::String kUnsupported = "That file type isn't supported. Try WAV, AIFF, FLAC, MP3, or M4A.";
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";
const juce::String kEmpty = "This music file looks empty.";

/** One channel per entry, each a sine of its own frequency, so that a swapped
    or duplicated channel shows. */
juce::AudioBuffer<float> makeDistinctChannels (int channels, int frames, double sampleRate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
    {
        // Four channels get 220, 440, 660 and 880 Hz at amplitudes 0.5, 0.4, 0.3 and 0.2. The
        // amplitude reaches 0 at index 5, so this serves for five channels at most.
        const auto sine = test::makeSine (1, frames, sampleRate, 220.0 * (ch + 1), 0.5 - 0.1 * ch);
        buffer.copyFrom (ch, 0, sine, 0, 0, frames);
    }
    return buffer;
}

// Both pointers must have n readable samples; with n at 0 the result is 0, so callers assert the
// length first where it matters.
float maxDifference (const float* a, const float* b, int n)
{
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// Builds the tag list that writeWav passes on to the format writer. A key given twice keeps its
// last value, because set replaces an existing entry.
juce::StringPairArray infoPairs (std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::StringPairArray pairs;
    for (const auto& [key, value] : list)
        pairs.set (key, value);
    return pairs;
}

// GoogleTest makes a new fixture object for each test, so each one has its own folder and the same
// file names can recur across tests.
class AudioFileManagerTest : public ::testing::Test
{
protected:
    // Uses EXPECT because the ASSERT macros can't return from a function with a result. The file
    // is handed back even if writing failed, and the test then goes on to fail at its load.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16,
                         const juce::StringPairArray& metadata = {})
    {
        const auto file = folder.file (name);
        juce::WavAudioFormat wav;
        EXPECT_TRUE (test::writeWithFormat (wav, file, buffer, rate, bits, metadata)) << name;
        return file;
    }

    test::TempFolder folder;
};

// Order matters because a lookup by extension returns the first registered format that claims it.
// The table below pins the winner for each extension, so a format added or moved ahead of another
// shows up here.
TEST_F (AudioFileManagerTest, BasicFormatsAreRegisteredInOrder)
{
    juce::AudioFormatManager formats;
    AudioFileManager::registerBasicFormats (formats);

    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        names.add (formats.getKnownFormat (i)->getFormatName());

    EXPECT_EQ (names,
               juce::StringArray ({"WAV file", "AIFF file", "FLAC file", "Ogg-Vorbis file", "System audio decoder"}));

    struct Case
    {
        const char* extension;
        const char* firstClaim;
    };

    const Case cases[] = {
        {".wav", "WAV file"},
        {".bwf", "WAV file"},
        {".aif", "AIFF file"},
        {".aiff", "AIFF file"},
        {".flac", "FLAC file"},
        {".ogg", "Ogg-Vorbis file"},
        {".m4a", "System audio decoder"},
        {".mp4", "System audio decoder"},
        {".aac", "System audio decoder"},
        {".caf", "System audio decoder"},
        {".opus", "System audio decoder"},
        {".mp3", "System audio decoder"},
    };

    for (const auto& c : cases)
    {
        auto* format = formats.findFormatForFileExtension (c.extension);
        // The name is read through this pointer next, so an extension that nobody claims has to
        // end the test.
        ASSERT_NE (format, nullptr) << c.extension;
        EXPECT_EQ (format->getFormatName(), juce::String (c.firstClaim)) << c.extension;
    }
}

TEST_F (AudioFileManagerTest, MonoWavLoadsAsTwoIdenticalChannels)
{
    const auto source = test::makeSine (1, 4410, 44100.0, 1000.0, 0.5);
    const auto file = writeWav ("mono.wav", source, 44100.0, 16);

    AudioFileManager manager;
    // A successful load must leave the caller's string alone, so it starts with a text that would
    // show any write, even of an empty string.
    juce::String error = "untouched";
    ASSERT_TRUE (manager.load (file, error));
    EXPECT_EQ (error, "untouched");

    const auto& buffer = manager.getBuffer();
    ASSERT_EQ (buffer.getNumChannels(), 2);
    ASSERT_EQ (buffer.getNumSamples(), 4410);
    // The two sides must match exactly, as both come from the one channel in the file.
    EXPECT_EQ (maxDifference (buffer.getReadPointer (0), buffer.getReadPointer (1), 4410), 0.0f);
    // One step of a 16-bit sample is 1/32768, the most that rounding on writing may change.
    EXPECT_LE (maxDifference (buffer.getReadPointer (0), source.getReadPointer (0), 4410), 1.0f / 32768.0f);

    EXPECT_EQ (manager.getSampleRate(), 44100.0);
    EXPECT_EQ (manager.getBitsPerSample(), 16);
    EXPECT_EQ (manager.getDisplayName(), "mono.wav");
    EXPECT_EQ (manager.getFormatName(), "WAV");
    EXPECT_EQ (manager.getSourceFile(), file);
    EXPECT_EQ (manager.getSourceUrl().getLocalFile(), file);
}

// Whatever the file holds, two channels are loaded: mono is doubled, stereo is kept and the
// four-channel file gives its first two. Rate and bit depth must still be those of the file.
TEST_F (AudioFileManagerTest, ChannelLayoutOfEveryLosslessType)
{
    struct Case
    {
        const char* name;
        // A function, not a format object, so that the rows can name different classes and each
        // case gets a new writer.
        std::function<std::unique_ptr<juce::AudioFormat>()> writerFormat;
        int channels;
        int bits;
        double rate;
    };

    const Case cases[] = {
        {"stereo.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 2, 24, 48000.0},
        {"four-channel.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 4, 16, 44100.0},
        {"stereo.aiff", [] { return std::make_unique<juce::AiffAudioFormat>(); }, 2, 16, 44100.0},
        {"mono.aif", [] { return std::make_unique<juce::AiffAudioFormat>(); }, 1, 24, 96000.0},
        {"stereo.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 2, 24, 88200.0},
        {"mono.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 1, 16, 8000.0},
    };

    for (const auto& c : cases)
    {
        const int frames = 3000;
        const auto source = makeDistinctChannels (c.channels, frames, c.rate);
        const auto file = folder.file (c.name);
        auto format = c.writerFormat();
        ASSERT_TRUE (test::writeWithFormat (*format, file, source, c.rate, c.bits)) << c.name;

        AudioFileManager manager;
        juce::String error;
        ASSERT_TRUE (manager.load (file, error)) << c.name << ": " << error;

        const auto& buffer = manager.getBuffer();
        ASSERT_EQ (buffer.getNumChannels(), 2) << c.name;
        ASSERT_EQ (buffer.getNumSamples(), frames) << c.name;
        EXPECT_EQ (manager.getSampleRate(), c.rate) << c.name;
        EXPECT_EQ (manager.getBitsPerSample(), c.bits) << c.name;

        // Quantisation to the file's bit depth is the only change allowed.
        const auto tolerance = 1.0f / static_cast<float> (1 << (c.bits - 1));
        // The tolerance is one step at the file's depth: 1/32768 for 16 bits and 1/8388608 for 24
        // bits.
        for (int ch = 0; ch < 2; ++ch)
        {
            // Both loaded sides of a mono file are compared with its only channel, 0. For other
            // files the channels pair up by index, and since each source channel has its own
            // frequency, a swap can't pass.
            const auto sourceChannel = c.channels == 1 ? 0 : ch;
            EXPECT_LE (maxDifference (buffer.getReadPointer (ch), source.getReadPointer (sourceChannel), frames),
                       tolerance)
                << c.name << " channel " << ch;
        }
    }
}

// The extension is judged before the content: an unclaimed one gives the unsupported message even
// for good WAV data, while a claimed one whose content can't be read gives the damaged message.
TEST_F (AudioFileManagerTest, FailuresGiveTheirMessages)
{
    const auto source = test::makeSine (2, 44100, 44100.0, 440.0, 0.5);

    auto copyOf = [this] (const juce::File& from, const juce::String& name)
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (from.copyFileTo (file));
        return file;
    };

    // Takes the base class by reference so that one helper cuts both WAV and AIFF. The samples
    // fill 44100 * 2 channels * 2 bytes = 176400 bytes, so a quarter of the file holds about 11000
    // of the 44100 frames promised.
    auto cutWav = [this, &source] (const juce::String& name, juce::AudioFormat& format)
    {
        const auto file = folder.file (name);
        EXPECT_TRUE (test::writeWithFormat (format, file, source, 44100.0, 16));
        // The header promises 44100 frames; the file keeps about a quarter.
        EXPECT_TRUE (test::truncateFile (file, file.getSize() / 4));
        return file;
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    const auto wavContent = writeWav ("content.wav", source, 44100.0);

    struct Case
    {
        const char* name;
        juce::File file;
        juce::String message;
    };

    // The helpers and the lambdas called on the spot run while this array is built, so the files
    // are all in place before the first load. The missing file is named but not created; its .mp3
    // extension is claimed, so it counts as damaged and not as unsupported.
    const Case cases[] = {
        {"text file",
         [&]
         {
             auto f = folder.file ("notes.txt");
             f.replaceWithText ("la la la");
             return f;
         }(),
         kUnsupported},
        {"WAV content under an unclaimed extension", copyOf (wavContent, "song.xyz"), kUnsupported},
        {"no extension at all", copyOf (wavContent, "song"), kUnsupported},
        {"MP3 bytes saved as .wav", copyOf (test::fixtureFile ("stereo-sine.mp3"), "song.wav"), kDamaged},
        {"WAV cut short after its header", cutWav ("cut.wav", wav), kDamaged},
        {"AIFF cut short after its header", cutWav ("cut.aiff", aiff), kDamaged},
        {"WAV declaring 0 frames", writeWav ("empty.wav", juce::AudioBuffer<float> (2, 0), 44100.0), kEmpty},
        {"zero-byte FLAC",
         [&]
         {
             auto f = folder.file ("nothing.flac");
             f.create();
             return f;
         }(),
         kDamaged},
        {"zero-byte Ogg",
         [&]
         {
             auto f = folder.file ("nothing.ogg");
             f.create();
             return f;
         }(),
         kDamaged},
        {"truncated M4A", test::fixtureFile ("truncated.m4a"), kDamaged},
        {"MP3 with junk in the middle", test::fixtureFile ("garbage-middle.mp3"), kDamaged},
        {"missing file", folder.file ("not-there.mp3"), kDamaged},
    };

    for (const auto& c : cases)
    {
        // A new manager for each case has no earlier song, so hasAudio and the display name show
        // whether the failed load left anything behind.
        AudioFileManager manager;
        juce::String error;
        EXPECT_FALSE (manager.load (c.file, error)) << c.name;
        EXPECT_EQ (error, c.message) << c.name;
        EXPECT_FALSE (manager.hasAudio()) << c.name;
        EXPECT_TRUE (manager.getDisplayName().isEmpty()) << c.name;
    }
}

// Every supported type, cut short or with junk written into it, is refused
// with the damaged-file message and never taken for a shorter or noisy song.
TEST_F (AudioFileManagerTest, DamagedFilesOfEveryTypeAreRefused)
{
    const auto source = test::makeFixtureSource (44100.0);

    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Type
    {
        juce::String name;
        juce::File original;
        bool detectsJunk;     // PCM has no redundancy: junk in it is just other samples
        bool startIsAudio;    // an MP3 starts with its ID3 tag, whose loss leaves the audio whole
        bool detectsLastByte; // the MP3 decoder conceals a final frame one byte short
    };

    // The prefix keeps the intact file apart from the working copy, which uses the plain name in
    // the same folder. Without it the first damage would spoil the source of the later copies.
    auto made = [&] (juce::AudioFormat& format, const juce::String& name, int bits, int quality)
    {
        const auto file = folder.file ("original-" + name);
        EXPECT_TRUE (test::writeWithFormat (format, file, source, 44100.0, bits, {}, quality)) << name;
        return file;
    };

    // The three flags follow the order of the fields: junk, start, last byte. The lossy fixtures
    // are ready-made files, while the others are encoded here from the same source.
    const Type types[] = {
        {"song.wav", made (wav, "song.wav", 24, 0), false, true, true},
        {"song.aiff", made (aiff, "song.aiff", 16, 0), false, true, true},
        {"song.flac", made (flac, "song.flac", 24, 5), true, true, true},
        {"song.ogg", made (ogg, "song.ogg", 16, 4), true, true, true},
        {"song.mp3", test::fixtureFile ("stereo-sine.mp3"), true, false, false},
        {"song.m4a", test::fixtureFile ("stereo-sine.m4a"), true, true, true},
        {"song.opus", test::fixtureFile ("stereo-sine.opus"), true, true, true},
    };

    // What a file type must be able to notice for a damage to be a fair test of it; applies
    // matches this with the flags in Type.
    enum class Needs
    {
        Nothing,
        JunkDetection,
        AudioAtStart,
        LastByteDetection
    };

    struct Damage
    {
        const char* name;
        std::function<bool (const juce::File&)> apply;
        Needs needs;
    };

    // Sizes are worked out from the file as it stands when the damage is applied, multiplying
    // before dividing so that whole-number division loses less than one byte.
    const Damage damages[] = {
        {"cut to 60 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 6 / 10); },
         Needs::Nothing},
        {"cut to 90 %", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() * 9 / 10); },
         Needs::Nothing},
        {"cut to 40 bytes", [] (const juce::File& f) { return test::truncateFile (f, 40); }, Needs::Nothing},
        {"last byte missing", [] (const juce::File& f) { return test::truncateFile (f, f.getSize() - 1); },
         Needs::LastByteDetection},
        {"junk over the start", [] (const juce::File& f) { return test::overwriteWithJunk (f, 0, 64); },
         Needs::AudioAtStart},
        {"junk in the middle", [] (const juce::File& f) { return test::overwriteWithJunk (f, f.getSize() / 2, 600); },
         Needs::JunkDetection},
    };

    // Picks the flag that the damage depends on. song.wav skips only the junk in the middle and
    // gets five damages, song.mp3 skips the junk over the start and the missing last byte and gets
    // four, and song.flac gets all six.
    auto applies = [] (const Type& type, Needs needs)
    {
        switch (needs)
        {
        case Needs::JunkDetection:
            return type.detectsJunk;
        case Needs::AudioAtStart:
            return type.startIsAudio;
        case Needs::LastByteDetection:
            return type.detectsLastByte;
        case Needs::Nothing:
        // A value added to Needs without a case of its own lands here and is applied to every
        // type.
        default:
            return true;
        }
    };

    for (const auto& type : types)
    {
        for (const auto& damage : damages)
        {
            if (! applies (type, damage.needs))
                continue;

            // The name is the same in each round, so the copy below replaces the file that the
            // last damage spoiled. The extension has to stay, or the load would be refused as
            // unsupported.
            const auto file = folder.file (type.name);
            ASSERT_TRUE (type.original.copyFileTo (file));
            ASSERT_TRUE (damage.apply (file)) << type.name << ", " << damage.name;

            AudioFileManager manager;
            juce::String error;
            EXPECT_FALSE (manager.load (file, error)) << type.name << ", " << damage.name;
            EXPECT_EQ (error, kDamaged) << type.name << ", " << damage.name;
        }

        // The undamaged original loads, so the refusals above are the damage's doing.
        const auto file = folder.file (type.name);
        // Copies the original once more because the loop above left a damaged file under this
        // name.
        ASSERT_TRUE (type.original.copyFileTo (file));
        AudioFileManager manager;
        juce::String error;
        EXPECT_TRUE (manager.load (file, error)) << type.name << ": " << error;
    }
}

// One manager loads a good song and then meets three bad files in a row, each failing in its own
// way. After every failure the getters must still describe the first song, so a load may replace
// the state only once it has succeeded.
TEST_F (AudioFileManagerTest, FailedLoadKeepsThePreviousSong)
{
    const auto first = writeWav ("Mara Quill - Night Ferry.wav", test::makeSine (2, 4800, 48000.0, 300.0, 0.25),
                                 48000.0, 24, infoPairs ({{"ICMT", "Mastered at home"}}));

    AudioFileManager manager;
    juce::String error;
    ASSERT_TRUE (manager.load (first, error));

    // The buffer is held by its shared pointer, so the checks below ask for the very same object
    // and not for equal samples. Overview and metadata are copies, since auto drops any reference;
    // comparing the manager with itself would prove nothing.
    const auto buffer = manager.getSharedBuffer();
    const auto overview = manager.getOverview();
    const auto metadata = manager.getMetadata();
    // The file carries only a comment tag, so this title comes from its name, "Mara Quill - Night
    // Ferry.wav". It also makes sure that the record compared below isn't empty.
    ASSERT_EQ (metadata.title, "Night Ferry");

    const auto notes = folder.file ("notes.txt");
    notes.replaceWithText ("not audio");
    // The header promises 44100 mono frames, or 88200 bytes of samples, of which 1000 bytes of
    // file can hold only a small part.
    const auto cut = writeWav ("cut.wav", test::makeSine (1, 44100, 44100.0, 440.0, 0.5), 44100.0);
    test::truncateFile (cut, 1000);

    for (const auto& bad : {notes, cut, test::fixtureFile ("truncated.m4a")})
    {
        EXPECT_FALSE (manager.load (bad, error)) << bad.getFileName();
        EXPECT_EQ (manager.getSharedBuffer(), buffer) << bad.getFileName();
        EXPECT_EQ (manager.getSampleRate(), 48000.0) << bad.getFileName();
        EXPECT_EQ (manager.getDisplayName(), "Mara Quill - Night Ferry.wav") << bad.getFileName();
        EXPECT_EQ (manager.getFormatName(), "WAV") << bad.getFileName();
        EXPECT_EQ (manager.getBitsPerSample(), 24) << bad.getFileName();
        EXPECT_EQ (manager.getSourceFile(), first) << bad.getFileName();
        EXPECT_EQ (manager.getMetadata(), metadata) << bad.getFileName();
        EXPECT_EQ (manager.getOverview(), overview) << bad.getFileName();
    }
}

TEST_F (AudioFileManagerTest, ClearKeepsRateAndHandsOutBuffersSurvive)
{
    const auto file = writeWav ("song.wav", test::makeSine (2, 2205, 22050.0, 500.0, 0.5), 22050.0, 16,
                                infoPairs ({{"INAM", "Harbour Lights"}}));

    AudioFileManager manager;
    juce::String error;
    ASSERT_TRUE (manager.load (file, error));
    // A second owner of the samples, such as a player would be; clear may drop the manager's own
    // share but must not empty the buffer itself.
    const auto held = manager.getSharedBuffer();

    manager.clear();

    EXPECT_EQ (held->getNumSamples(), 2205);
    // The sine peaks at 0.5, so a magnitude above 0.4 shows that the samples are still there and
    // were not zeroed.
    EXPECT_GT (held->getMagnitude (0, 2205), 0.4f);
    EXPECT_FALSE (manager.hasAudio());
    EXPECT_EQ (manager.getBuffer().getNumChannels(), 0);
    // The rate is the one property here that outlives clear; those checked after it return to
    // empty or zero.
    EXPECT_EQ (manager.getSampleRate(), 22050.0);
    EXPECT_TRUE (manager.getDisplayName().isEmpty());
    EXPECT_TRUE (manager.getFormatName().isEmpty());
    EXPECT_EQ (manager.getBitsPerSample(), 0);
    EXPECT_EQ (manager.getSourceFile(), juce::File());
    EXPECT_TRUE (manager.getSourceUrl().isEmpty());
    EXPECT_EQ (manager.getMetadata(), TrackMetadata());
    EXPECT_FALSE (manager.isAiMetadataDetected());
    EXPECT_TRUE (manager.getOverview().empty());
}

// The two songs differ in rate, depth, length, name and comment, so a property left out of the
// swap shows up on one side or the other.
TEST_F (AudioFileManagerTest, SwapExchangesLoadedContent)
{
    const auto a = writeWav ("Band - Song.wav", test::makeSine (1, 1000, 44100.0, 100.0, 0.5), 44100.0, 16,
                             infoPairs ({{"ICMT", "prompt: dreamy synth"}}));
    const auto b = writeWav ("other.wav", test::makeSine (2, 3000, 96000.0, 100.0, 0.25), 96000.0, 24);

    AudioFileManager first, second;
    juce::String error;
    ASSERT_TRUE (first.load (a, error));
    ASSERT_TRUE (second.load (b, error));
    const auto bufferA = first.getSharedBuffer();
    const auto bufferB = second.getSharedBuffer();

    first.swapLoadedContent (second);

    // Pointers are compared, so the swap must exchange the buffers themselves and not copy
    // samples.
    EXPECT_EQ (first.getSharedBuffer(), bufferB);
    EXPECT_EQ (second.getSharedBuffer(), bufferA);
    EXPECT_EQ (first.getSampleRate(), 96000.0);
    EXPECT_EQ (second.getSampleRate(), 44100.0);
    EXPECT_EQ (first.getDisplayName(), "other.wav");
    EXPECT_EQ (second.getDisplayName(), "Band - Song.wav");
    EXPECT_EQ (first.getBitsPerSample(), 24);
    EXPECT_EQ (second.getSourceFile(), a);
    // This file has no artist tag; "Band" was taken from the name "Band - Song.wav" during the
    // load. The flag comes from the "prompt:" comment, and both have to move with the song.
    EXPECT_EQ (second.getMetadata().artist, "Band");
    EXPECT_TRUE (second.isAiMetadataDetected());
    EXPECT_FALSE (first.isAiMetadataDetected());
    // 2048 bins, two channels, and a minimum and maximum for each make 8192 values, whatever the
    // length of the song.
    EXPECT_EQ (first.getOverview().size(), size_t (2048 * 2 * 2));

    // Each keeps a working registry of its own.
    EXPECT_TRUE (first.load (a, error));
    EXPECT_TRUE (second.load (b, error));
}

// The format name is the extension of the display name in capitals and without its dot, so it is
// empty when there is no extension, even though the WAV data was decoded.
TEST_F (AudioFileManagerTest, FormatNameFromTheDisplayName)
{
    const auto wavContent = writeWav ("content.wav", test::makeSine (2, 100, 44100.0, 440.0, 0.5), 44100.0);
    juce::FlacAudioFormat flacFormat;
    const auto flac = folder.file ("Song.Final.FLAC");
    ASSERT_TRUE (test::writeWithFormat (flacFormat, flac, test::makeSine (2, 100, 44100.0, 440.0, 0.5), 44100.0, 16));
    const auto upperWav = folder.file ("take.Wav");
    ASSERT_TRUE (wavContent.copyFileTo (upperWav));

    struct Case
    {
        const char* name;
        // A function because some cases load a File and others a URL, which are separate
        // overloads. The URL cases also create their file inside it, just before loading.
        std::function<bool (AudioFileManager&, juce::String&)> load;
        juce::String formatName;
    };

    // A file without a claimed extension only opens through a URL, where every
    // format is tried on the stream.
    const Case cases[] = {
        {"Song.Final.FLAC", [&] (AudioFileManager& m, juce::String& e) { return m.load (flac, e); }, "FLAC"},
        {"take.Wav", [&] (AudioFileManager& m, juce::String& e) { return m.load (upperWav, e); }, "WAV"},
        {"no extension by URL",
         [&] (AudioFileManager& m, juce::String& e)
         {
             const auto plain = folder.file ("plain");
             wavContent.copyFileTo (plain);
             return m.load (juce::URL (plain), e);
         },
         ""},
        {"leading dot only by URL",
         [&] (AudioFileManager& m, juce::String& e)
         {
             const auto hidden = folder.file (".hidden");
             wavContent.copyFileTo (hidden);
             return m.load (juce::URL (hidden), e);
         },
         ""},
    };

    for (const auto& c : cases)
    {
        AudioFileManager manager;
        juce::String error;
        ASSERT_TRUE (c.load (manager, error)) << c.name << ": " << error;
        EXPECT_EQ (manager.getFormatName(), c.formatName) << c.name;
    }

    struct ExtensionCase
    {
        juce::String name;
        juce::String extension;
    };

    // The extension runs from the last dot to the end, with its case kept, so "x/y/z.tar.gz" gives
    // ".gz" and "trailing." gives a lone dot. A dot before the last slash or backslash belongs to
    // a folder, and a dot that opens the name, as in ".hidden", doesn't count.
    const ExtensionCase extensions[] = {
        {"song.WAV", ".WAV"},    {".hidden", ""},     {"noext", ""},
        {"a.b/c", ""},           {"dir.x\\file", ""}, {"C:\\music\\take.aif", ".aif"},
        {"x/y/z.tar.gz", ".gz"}, {"trailing.", "."},  {"", ""},
    };

    for (const auto& c : extensions)
        EXPECT_EQ (AudioFileManager::extensionForDisplayName (c.name), c.extension) << "\"" << c.name << "\"";
}

// Both routes must end in the same state. Loading by URL still fills in the source file, because
// the URL points to a local one.
TEST_F (AudioFileManagerTest, LoadByFileUrlMatchesLoadByFile)
{
    const auto file = writeWav ("Mara Quill - Night Ferry.wav", test::makeSine (2, 5000, 44100.0, 440.0, 0.5), 44100.0);

    AudioFileManager byFile, byUrl;
    juce::String error;
    ASSERT_TRUE (byFile.load (file, error));
    ASSERT_TRUE (byUrl.load (juce::URL (file), error));

    EXPECT_EQ (byUrl.getDisplayName(), byFile.getDisplayName());
    EXPECT_EQ (byUrl.getSourceFile(), file);
    EXPECT_EQ (byUrl.getSourceUrl(), juce::URL (file));
    EXPECT_EQ (byUrl.getMetadata(), byFile.getMetadata());
    // No tolerance is needed, as both managers decode the same bytes.
    EXPECT_EQ (maxDifference (byUrl.getBuffer().getReadPointer (1), byFile.getBuffer().getReadPointer (1), 5000), 0.0f);
}

TEST_F (AudioFileManagerTest, MetadataAndGeneratorFlag)
{
    struct Case
    {
        const char* name;
        juce::String fileName;
        juce::StringPairArray pairs;
        TrackMetadata expected;
        bool aiDetected;
    };

    // Fields not named here keep their defaults, so a comparison with the record also checks that
    // nothing else was filled in.
    auto record = [] (juce::String title, juce::String artist, juce::String comment = {})
    {
        TrackMetadata m;
        m.title = title;
        m.artist = artist;
        m.comment = comment;
        return m;
    };

    // The flag and the record are separate results: a suspect value raises the flag and is
    // dropped, and the file name can then supply what is lacking. "track_0042" is thrown out as a
    // title, and "Mara Quill - Night Ferry.wav" gives both artist and title in its place.
    const Case cases[] = {
        {"plain tags", "x.wav", infoPairs ({{"INAM", "Harbour Lights"}, {"IART", "Mara Quill"}}),
         record ("Harbour Lights", "Mara Quill"), false},
        {"prompt in the comment sets the flag and never reaches the record", "x.wav",
         infoPairs ({{"INAM", "Harbour Lights"}, {"ICMT", "prompt: dreamy synth"}}), record ("Harbour Lights", ""),
         true},
        {"junk title, name gives artist and title", "Mara Quill - Night Ferry.wav",
         infoPairs ({{"INAM", "track_0042"}}), record ("Night Ferry", "Mara Quill"), true},
        // The broadcast extension chunk comes back with empty fields; an empty
        // value counts as junk.
        {"empty values from a broadcast chunk", "x.wav",
         infoPairs ({{"INAM", "Harbour Lights"}, {"bwav description", "Live take"}}), record ("Harbour Lights", ""),
         true},
    };

    for (const auto& c : cases)
    {
        // Three cases share the name x.wav, so each file is written and loaded within its own
        // round.
        const auto file = writeWav (c.fileName, test::makeSine (2, 1000, 44100.0, 440.0, 0.5), 44100.0, 16, c.pairs);
        AudioFileManager manager;
        juce::String error;
        ASSERT_TRUE (manager.load (file, error)) << c.name;
        EXPECT_EQ (manager.getMetadata(), c.expected) << c.name << ": title \"" << manager.getMetadata().title
                                                      << "\", artist \"" << manager.getMetadata().artist << "\"";
        EXPECT_EQ (manager.isAiMetadataDetected(), c.aiDetected) << c.name;
    }
}

TEST (AudioFileManagerOverview, BinsHoldMinAndMaxIncludingZero)
{
    // Sample i is i - 3.5 on the first channel and the negative of that on the second, so swapped
    // channels would show. These halves are exact in float, which lets the results be compared
    // without a tolerance.
    auto ramp = [] (int channels, int frames)
    {
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (ch, i, (ch == 0 ? 1.0f : -1.0f) * (static_cast<float> (i) - 3.5f));
        return buffer;
    };

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        int bins;
        std::vector<float> expected;
    };

    // Values come as minimum then maximum, channel by channel within each bin. Five samples in two
    // bins split at floor (5 / 2) = 2: the first bin holds -3.5 and -2.5 and gives -3.5, 0; the
    // second holds -1.5, -0.5 and 0.5 and gives -1.5, 0.5. Fewer than two bins are never computed,
    // and a buffer without samples or channels gives an empty result.
    const Case cases[] = {
        // Samples -3.5 ... 3.5 in four bins of two: each bin's range widened to take in 0.
        {"even bins", ramp (1, 8), 4, {-3.5f, 0.0f, -1.5f, 0.0f, 0.0f, 1.5f, 0.0f, 3.5f}},
        {"one bin asked, two computed", ramp (1, 8), 1, {-3.5f, 0.0f, 0.0f, 3.5f}},
        {"uneven split floors the bounds", ramp (1, 5), 2, {-3.5f, 0.0f, -1.5f, 0.5f}},
        {"channels interleave within a bin", ramp (2, 4), 2, {-3.5f, 0.0f, 0.0f, 3.5f, -1.5f, 0.0f, 0.0f, 1.5f}},
        {"no samples", juce::AudioBuffer<float> (2, 0), 2048, {}},
        {"no channels", juce::AudioBuffer<float>(), 16, {}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (AudioFileManager::computeOverview (c.buffer, c.bins), c.expected) << c.name;
}

// With far more bins than samples, most bins cover nothing. They must read 0, 0 and still be
// present, so that the size doesn't depend on the length of the song.
TEST (AudioFileManagerOverview, ThreeSamplesInManyBinsLeaveEmptyBins)
{
    juce::AudioBuffer<float> buffer (2, 3);
    const float left[] = {0.5f, -0.25f, 0.75f};
    for (int i = 0; i < 3; ++i)
    {
        buffer.setSample (0, i, left[i]);
        buffer.setSample (1, i, -left[i]);
    }

    const auto overview = AudioFileManager::computeOverview (buffer, 2048);
    ASSERT_EQ (overview.size(), size_t (2048 * 2 * 2));

    // Bin k covers samples floor(3k/2048) up to floor(3(k+1)/2048): only bins
    // 682, 1365 and 2047 hold a sample (0, 1 and 2).
    for (int k = 0; k < 2048; ++k)
    {
        // Bin 682 runs from floor (2046 / 2048) = 0 up to floor (2049 / 2048) = 1 and so holds
        // sample 0. Its neighbour 681 starts and ends at 0 and holds none, which -1 stands for.
        const int sample = k == 682 ? 0 : k == 1365 ? 1 : k == 2047 ? 2 : -1;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float value = sample < 0 ? 0.0f : (ch == 0 ? left[sample] : -left[sample]);
            // Index of the minimum, with the maximum right after it. Bin 682 on channel 1 starts
            // at (682 * 2 + 1) * 2 = 2730.
            const auto pair = static_cast<size_t> ((k * 2 + ch) * 2);
            // Since 0 belongs to each range, one sample sets only one end. Sample 1 is -0.25 on
            // the left, so bin 1365 gives -0.25, 0 there and 0, 0.25 on the right.
            EXPECT_EQ (overview[pair], std::min (0.0f, value)) << "bin " << k << " channel " << ch;
            EXPECT_EQ (overview[pair + 1], std::max (0.0f, value)) << "bin " << k << " channel " << ch;
        }
    }
}

TEST_F (AudioFileManagerTest, LoadBuildsTheFixedOverviewAndRebuildsOnRequest)
{
    const auto file = writeWav ("song.wav", test::makeSine (2, 10000, 44100.0, 441.0, 0.5), 44100.0);

    AudioFileManager manager;
    juce::String error;
    ASSERT_TRUE (manager.load (file, error));

    EXPECT_EQ (manager.getOverview().size(), size_t (2048 * 2 * 2));
    // Ties the stored overview to the static function, so the hand-worked cases above hold for
    // loaded songs too.
    EXPECT_EQ (manager.getOverview(), AudioFileManager::computeOverview (manager.getBuffer(), 2048));

    // At 441 Hz one cycle takes 100 samples, so some sample lies within 1.8 degrees of each peak.
    // It falls short of 0.5 by about 0.00025 at most, well inside the tolerance.
    const auto [low, high] = std::minmax_element (manager.getOverview().begin(), manager.getOverview().end());
    EXPECT_NEAR (*high, 0.5f, 1.0e-3f);
    EXPECT_NEAR (*low, -0.5f, 1.0e-3f);

    // One bin is asked for but two is the least, so the size is 2 bins * 2 channels * 2 values =
    // 8. The new overview replaces the one that the load built.
    manager.buildOverview (1);
    EXPECT_EQ (manager.getOverview().size(), size_t (2 * 2 * 2));
}
} // namespace
} // namespace lathewise

namespace lathewise
{
TEST_F (AudioFileManagerTest, LoadReportsRisingProgressAndTheFileItsOwnChannels)
{
    // Thirty seconds: several reads of a PCM file, many packets of a FLAC one
    // (decoded in halves on two cores, whole on one). The shares rise to the
    // whole file; the channel count is the file's, not the two loaded.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioFormat>()> writerFormat;
        int channels;
        bool threaded;
    };
    // stereo.flac appears twice, once with threading and once without, because the way it is
    // decoded differs and the progress must rise in both.
    const Case cases[] = {
        {"mono.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 1, true},
        {"stereo.wav", [] { return std::make_unique<juce::WavAudioFormat>(); }, 2, true},
        {"mono.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 1, true},
        {"stereo.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 2, true},
        {"stereo.flac", [] { return std::make_unique<juce::FlacAudioFormat>(); }, 2, false},
    };
    constexpr double kRate = 44100.0;
    for (const auto& c : cases)
    {
        // The suffix tells the two stereo.flac cases apart in a failure message, as their file
        // names are the same.
        const std::string name = std::string (c.name) + (c.threaded ? "" : ", one core");
        // Has to be a named variable: it lasts to the end of the round and so covers the load,
        // while an unnamed one would end on this line.
        const test::ThreadingScope threading (c.threaded);
        const auto file = folder.file (c.name);
        auto format = c.writerFormat();
        ASSERT_TRUE (
            test::writeWithFormat (*format, file, makeDistinctChannels (c.channels, 30 * 44100, kRate), kRate, 16))
            << name;

        AudioFileManager manager;
        std::vector<float> shares;
        // Set before the load, or there would be no reports to collect. The lambda holds shares by
        // reference, so the vector must still exist whenever the manager loads.
        manager.setProgressFunction ([&shares] (float share) { shares.push_back (share); });
        juce::String error;
        ASSERT_TRUE (manager.load (file, error)) << name << ": " << error;
        // Too few reports would leave the loop below with little or nothing to compare.
        ASSERT_GE (shares.size(), 5u) << name;
        // Each share must be greater than the one before; a repeated value fails as well as a
        // falling one.
        for (size_t i = 1; i < shares.size(); ++i)
            EXPECT_GT (shares[i], shares[i - 1]) << name << " report " << i;
        // The last report may stop just short of 1 but must not pass it.
        EXPECT_GE (shares.back(), 0.99f) << name;
        EXPECT_LE (shares.back(), 1.0f) << name;

        // For a mono file this is 1 although the buffer has two channels, so it can't be read off
        // the buffer.
        EXPECT_EQ (manager.getSourceChannels(), c.channels) << name;
        EXPECT_EQ (manager.getBuffer().getNumChannels(), 2) << name;
        manager.clear();
        // Unlike the sample rate, the channel count goes back to 0 when the song is cleared.
        EXPECT_EQ (manager.getSourceChannels(), 0) << name;
    }
}
} // namespace lathewise
