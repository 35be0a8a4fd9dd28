// "render" end to end: the real binary delivers a verified master, its report
// and its JSON result, refuses unusable destinations before any work, and
// leaves nothing behind when it is stopped or cannot write.
#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"
#include "io/JsonWriter.h"
#include "settings/ParameterState.h"
#include "settings/PresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
// One text answers both an occupied path and an ending that is no delivery kind, so the tests tell
// the two refusals apart by the number of lines printed, not by the message.
const juce::String kDestinationMessage = "Use a new WAV destination; existing music is never overwritten.";
// The generated song is written at this rate; expected durations and converted frame counts are
// derived from it.
constexpr double kRate = 44100.0;

/** A few seconds of programme: a chord, a bass line and noise hits, about -22 LUFS. */
juce::AudioBuffer<float> programme (int frames)
{
    // The buffer starts as plain noise and the loop turns it into the song in place, so each noise
    // sample must be read before it is overwritten.
    auto buffer = lathewise::test::makeWhiteNoise (2, frames, 0.05, 11);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        // The envelope restarts at 1 every 0.25 s and falls to exp(-5), about 0.007, before the
        // next restart, which gives four noise hits a second.
        const double hit = std::exp (-20.0 * std::fmod (t, 0.25));
        // The three sines add up to at most 0.19, so the tonal part stays far below full scale.
        const double tone = 0.06 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                            + 0.05 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)
                            + 0.08 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * t);
        // Both channels get the same tone but keep their own noise, so the hits are the only
        // difference between left and right.
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, static_cast<float> (tone + hit * buffer.getSample (ch, i)));
    }
    return buffer;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder, song and lock
// file and none sees what another left behind. The helpers build a request, take settings from a
// preset and check that a failed run delivered nothing.
class RenderCommand : public ::testing::Test
{
protected:
    // Must stay the first member: the initializer of the song's path below already calls it.
    TempFolder temp;
    juce::File source = temp.file ("song.wav");
    // 44100 * 6 = 264600 frames. Tests compare delivered lengths with this number, so it has to
    // match the song that is written in SetUp.
    int sourceFrames = static_cast<int> (kRate * 6);

    // A fatal failure here keeps GoogleTest from running the test body, so no test works on a song
    // that was not written.
    void SetUp() override { ASSERT_TRUE (lathewise::test::writeWav (source, programme (sourceFrames), kRate, 24)); }

    // Builds a render request as a JSON object that the caller may still change: tests add keys
    // such as "quality", or swap the command, through getDynamicObject(), which alters the shared
    // object in place.
    juce::var request (const juce::File& output, const juce::var& parameters = {}, const juce::File& input = {})
    {
        // The object is reference counted and has no owner until the var in the return statement
        // takes it.
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        // An empty File stands for "use the fixture's song", so callers name an input only when
        // they need another one.
        o->setProperty ("input", (input == juce::File() ? source : input).getFullPathName());
        o->setProperty ("command", "render");
        o->setProperty ("output", output.getFullPathName());
        // A void value leaves the key out altogether, so the run falls back on its own settings
        // instead of receiving a null.
        if (! parameters.isVoid())
            o->setProperty ("parameters", parameters);
        return juce::var (o);
    }

    // Turns a named preset into the "parameters" value of a request, with loudness matching
    // switched on or off by the caller whatever the preset itself says. With matching on, the
    // render is preceded by a measuring phase, which shifts the progress values the tests expect.
    static juce::var presetSettings (const char* name, bool normalize)
    {
        lathewise::ParameterState state;
        lathewise::PresetManager presets;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE (presets.loadPreset (name, state)) << name;
        state.normalizeActive = normalize;
        return state.toVar();
    }

    // Checks that a refused, failed or cancelled run left none of the three files of a delivery,
    // and no hidden file anywhere below the output's folder. The name only labels the failure
    // text, so that a case in a table can be recognised.
    void expectNothingDelivered (const juce::File& output, const std::string& name)
    {
        EXPECT_FALSE (output.exists()) << name;
        // The two side files are named differently: for a.wav the session file replaces the ending
        // (a.json), while the report is added to the whole name (a.wav.txt).
        EXPECT_FALSE (output.withFileExtension (".json").exists()) << name;
        EXPECT_FALSE (juce::File (output.getFullPathName() + ".txt").exists()) << name;
        EXPECT_TRUE (hiddenFilesBelow (output.getParentDirectory()).isEmpty())
            << name << ": " << hiddenFilesBelow (output.getParentDirectory()).joinIntoString (", ");
    }
};
} // namespace

TEST_F (RenderCommand, DeliversAVerifiedMasterWithReportAndResult)
{
    const auto output = temp.file ("out/Night Drive (master).wav");
    auto parameters = presetSettings ("GENRE / EDM + Loud", true);
    // The expected settings go through the same conversion to and from a var as the ones echoed in
    // the result, so both sides of the later comparison have been read in the same way.
    lathewise::ParameterState settings;
    settings.fromVar (parameters);

    auto req = request (output, parameters);
    req.getDynamicObject()->setProperty ("title", "Night Drive");
    req.getDynamicObject()->setProperty ("artist", "Suno AI v3.5"); // generator junk: dropped from the file
    req.getDynamicObject()->setProperty ("presetName", "GENRE / EDM + Loud");
    const auto outcome = ProcessRunner::runRequest (temp.get(), req);
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");

    // Progress: rising, first the matching phase, ending at 0.96.
    double last = 0.0;
    // The last line is the result, so the loop ends one line before it. The comparison is strict:
    // a repeated fraction fails, and so does a first fraction of 0.
    for (int i = 0; i < outcome.lines.size() - 1; ++i)
    {
        const auto line = outcome.line (i);
        ASSERT_EQ (line["event"].toString(), "progress");
        const auto fraction = static_cast<double> (line["fraction"]);
        EXPECT_GT (fraction, last) << i;
        last = fraction;
    }
    EXPECT_EQ (outcome.line (1)["message"].toString(), "Measuring and matching loudness");
    // The renderer's own scale from 0 to 1 is shown as 0.04 + 0.92 * x, so its end appears as 0.96
    // and not as 1.
    EXPECT_NEAR (last, 0.96, 1.0e-9);

    // The delivered file: 24-bit stereo WAV at the source rate, exactly N frames.
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, and the final argument has the stream deleted as
    // well if the file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (output), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, kRate);
    // Exactly 264600 frames: processing may neither pad the end nor cut it.
    EXPECT_EQ (reader->lengthInSamples, sourceFrames);
    // INAM, IART and ISFT are the RIFF INFO tags for title, artist and software. The artist is
    // tested with containsKey because indexing a missing key yields an empty string, which would
    // not tell a dropped tag from an empty one.
    EXPECT_EQ (reader->metadataValues["INAM"], "Night Drive");
    EXPECT_FALSE (reader->metadataValues.containsKey ("IART")) << reader->metadataValues.getDescription();
    EXPECT_TRUE (reader->metadataValues.containsKey ("ISFT"));

    // The result line and the JSON file hold the same object; the numbers are the delivery's.
    const auto result = outcome.last();
    EXPECT_EQ (result["event"].toString(), "result");
    EXPECT_EQ (result["output"].toString(), output.getFullPathName());
    EXPECT_EQ (result["message"].toString(), "Master ready. Compare Before and After, then export.");
    const auto jsonFile = output.withFileExtension (".json");
    const auto jsonText = jsonFile.loadFileAsString();
    EXPECT_TRUE (jsonText.contains ("\r\n"));
    // Both objects are printed by the same function with 15 decimal places, so layout and line
    // endings drop out, while values, keys and their order must agree.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (jsonText), true, 15), juce::JSON::toString (result, true, 15));
    lathewise::ParameterState echoed;
    echoed.fromVar (result["parameters"]);
    EXPECT_TRUE (echoed == settings) << "the result carries the request's settings, not the matched gain";
    // Comparing the text as well catches differences in the keys or their order, which two parsed
    // states cannot show.
    EXPECT_EQ (lathewise::JsonWriter::toString (result["parameters"], true),
               lathewise::JsonWriter::toString (settings.toVar(), true));

    const auto lufs = static_cast<double> (result["analysis"]["lufs"]);
    const auto truePeak = static_cast<double> (result["analysis"]["truePeak"]);
    // The loudness may miss its target by 0.5 either way, but the true peak is bounded on one side
    // only: a quieter peak is fine, one more than 0.05 dB over the ceiling is not.
    EXPECT_NEAR (lufs, settings.targetLufs, 0.5);
    EXPECT_LE (truePeak, settings.ceilingDb + 0.05);
    EXPECT_EQ (static_cast<int> (result["channels"]), 2);
    EXPECT_DOUBLE_EQ (static_cast<double> (result["duration"]), sourceFrames / kRate);

    const auto report = juce::File (output.getFullPathName() + ".txt").loadFileAsString();
    // Including the line ending in each expected text pins the whole end of the line, so an
    // addition after the title or preset name would fail.
    EXPECT_TRUE (report.startsWith ("Lathewise Export Report\r\n"));
    EXPECT_TRUE (report.contains ("Title: Night Drive\r\n"));
    EXPECT_TRUE (report.contains ("Preset: GENRE / EDM + Loud\r\n"));
    EXPECT_TRUE (report.contains ("Delivered format: WAV - 24-bit (studio) @ 44.1 kHz (source rate)\r\n"));
    EXPECT_TRUE (report.contains ("Loudness Match: Applied\r\n"));
    EXPECT_TRUE (hiddenFilesBelow (output.getParentDirectory()).isEmpty());
}

TEST_F (RenderCommand, DestinationsRefusedBeforeAnyWork)
{
    const auto existing = temp.file ("existing.wav");
    existing.replaceWithText ("a song of the user's");
    const auto existingMp3 = temp.file ("existing.mp3");
    existingMp3.replaceWithText ("another song of the user's");
    temp.file ("job.lock").create(); // the lock file is the one file every run may create
    // An ending that is not a delivery kind is refused with the request,
    // before the source is read; a file in the way once the source is loaded.
    struct Case
    {
        const char* name;
        juce::File output;
        // True where the refusal comes after the source was loaded, which puts a reading line
        // before the error line.
        bool readingAudio;
    };
    // The input itself is just another existing file at the destination, so it has to be refused
    // in the same way and at the same stage.
    const Case cases[] = {
        {"existing file", existing, true},
        {"the input itself", source, true},
        {"existing mp3", existingMp3, true},
        {"ogg destination", temp.file ("master.ogg"), false},
        {"aac destination", temp.file ("master.aac"), false},
        {"no extension", temp.file ("master"), false},
        {"a folder", temp.get(), false},
    };
    for (const auto& c : cases)
    {
        // Counted anew for each case, because every run adds a request file that stays in the
        // folder.
        const auto before = temp.get().findChildFiles (juce::File::findFilesAndDirectories, true).size();
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (c.output));
        // Two lines are the reading line and the error; one line is the error alone.
        ASSERT_EQ (outcome.lines.size(), c.readingAudio ? 2 : 1) << c.name << "\n"
                                                                 << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["message"].toString(), kDestinationMessage) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        // Only the request file written for this run is new.
        EXPECT_EQ (temp.get().findChildFiles (juce::File::findFilesAndDirectories, true).size(), before + 1) << c.name;
    }
    // The file count cannot show a file that was overwritten in place, so the contents are
    // compared too.
    EXPECT_EQ (existing.loadFileAsString(), "a song of the user's");
    EXPECT_EQ (existingMp3.loadFileAsString(), "another song of the user's");
}

TEST_F (RenderCommand, UpperCaseExtensionAndMissingFolderAreFine)
{
    const auto output = temp.file ("new/folder/MASTER.WAV");
    const auto outcome = ProcessRunner::runRequest (temp.get(), request (output));
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    EXPECT_TRUE (output.existsAsFile());
    // Without parameters no loudness is matched, so the render phase follows the reading line
    // directly.
    EXPECT_EQ (outcome.line (1)["message"].toString(), "Rendering full-quality master");
    // The render starts at 0.1 of the renderer's scale when nothing is matched: 0.04 + 0.92 * 0.1
    // = 0.132.
    EXPECT_NEAR (static_cast<double> (outcome.line (1)["fraction"]), 0.04 + 0.92 * 0.1, 1.0e-6);
}

TEST_F (RenderCommand, StoppedRenderLeavesNothing)
{
    struct Case
    {
        const char* name;
        // The text of the progress line on which the signal is sent; it decides which phase is
        // interrupted.
        const char* trigger;
        int signal;
    };
    const Case cases[] = {
        {"during matching", "Measuring and matching loudness", SIGTERM},
        {"during the delivery render", "Rendering full-quality master", SIGTERM},
        {"during verification", "Verifying the delivered audio", SIGINT},
    };
    // Matching has to be on, or the first case would never see its trigger and the render would
    // finish normally.
    const auto parameters = presetSettings ("Neutral / Manual", true);
    for (const auto& c : cases)
    {
        // Two cases use SIGTERM and therefore share one path. Deleting the file first keeps a
        // master wrongly left by the first from getting the second refused as an existing
        // destination.
        const auto output = temp.file ("stopped " + juce::String (c.signal) + ".wav");
        output.deleteFile();
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output, parameters),
                                                        [&c] (const juce::String& line, int pid)
                                                        {
                                                            // The signal goes out on every matching line, so a
                                                            // run may receive it more than once while it is
                                                            // shutting down and must still end in the same way.
                                                            if (line.contains (c.trigger))
                                                                ::kill (pid, c.signal);
                                                        });
        // SIGTERM and SIGINT give the same status, 130, which is the shell convention for an
        // interrupt (128 + 2).
        EXPECT_EQ (outcome.exitCode, 130) << c.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "cancelled") << c.name;
        EXPECT_EQ (outcome.last()["message"].toString(), "Export canceled. No partial files were kept.") << c.name;
        expectNothingDelivered (output, c.name);
    }
}

TEST_F (RenderCommand, StoppedWhileMeasuringTheDeliveryKeepsNothing)
{
    // The stop comes with the first line of the delivered file's verification,
    // before the three files are placed.
    const auto output = temp.file ("measured.wav");
    // Limits the run to a single signal, so the clean end cannot depend on a repeated one.
    bool stopped = false;
    const auto outcome =
        ProcessRunner::runRequest (temp.get(), request (output),
                                   [&stopped] (const juce::String& line, int pid)
                                   {
                                       if (! stopped && line.contains ("Verifying the delivered audio"))
                                       {
                                           stopped = true;
                                           ::kill (pid, SIGTERM);
                                       }
                                   });
    EXPECT_EQ (outcome.exitCode, 130) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
    EXPECT_EQ (outcome.last()["message"].toString(), "Export canceled. No partial files were kept.");
    expectNothingDelivered (output, "stopped while measuring");
}

TEST_F (RenderCommand, UnwritableTargetsGiveTheirMessages)
{
    // Immutable folders and files refuse changes even to root.
    const auto locked = temp.file ("locked");
    locked.createDirectory();
    const auto lockedPath = locked.getFullPathName().quoted();
    // Setting the flag needs both a filesystem that supports it and sufficient privileges; a
    // non-zero status from the command skips the whole test.
    if (std::system (("chattr +i " + lockedPath + " 2>/dev/null").toRawUTF8()) != 0)
        GTEST_SKIP() << "this filesystem cannot mark files immutable";

    const auto intoLocked = ProcessRunner::runRequest (temp.get(), request (locked.getChildFile ("master.wav")));
    // Lifted before the checks, since an immutable folder could not be removed with the temporary
    // folder at the end.
    std::system (("chattr -i " + lockedPath).toRawUTF8());
    EXPECT_EQ (intoLocked.exitCode, 1);
    EXPECT_EQ (intoLocked.last()["message"].toString(),
               "Could not create the master file. Pick another folder or name.");
    // An immutable folder fails with "Operation not permitted" (EPERM), not with the "Permission
    // denied" of ordinary access rights.
    EXPECT_EQ (intoLocked.last()["detail"].toString(),
               "cannot create a file in " + locked.getFullPathName() + ": Operation not permitted");
    EXPECT_EQ (locked.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The ".json" beside a new destination may not exist when the render starts:
    // it appears, unchangeable, while the delivery is being verified.
    const auto output = temp.file ("session.wav");
    const auto json = output.withFileExtension (".json");
    const auto jsonPath = json.getFullPathName().quoted();
    // The callback runs while the program is still working, so the file gets in the way after the
    // destination was accepted and before the delivery is placed.
    const auto readOnlyJson =
        ProcessRunner::runRequest (temp.get(), request (output),
                                   [&json, &jsonPath] (const juce::String& line, int)
                                   {
                                       // The exists() check makes this happen once: later
                                       // verification lines find the file there and leave it
                                       // alone.
                                       if (line.contains ("Verifying the delivered audio") && ! json.exists())
                                       {
                                           // The text has to be written before the flag is set,
                                           // because afterwards the file refuses writes from this
                                           // test as well.
                                           json.replaceWithText ("{\"kept\": true}");
                                           std::system (("chattr +i " + jsonPath).toRawUTF8());
                                       }
                                   });
    std::system (("chattr -i " + jsonPath).toRawUTF8());
    EXPECT_EQ (readOnlyJson.exitCode, 1);
    EXPECT_EQ (readOnlyJson.last()["message"].toString(),
               "The master and its session report could not be saved completely. No partial files were kept.");
    EXPECT_EQ (readOnlyJson.last()["detail"].toString(),
               json.getFullPathName() + " appeared while the master was rendering");
    EXPECT_FALSE (output.exists()) << "the master is taken back";
    EXPECT_FALSE (juce::File (output.getFullPathName() + ".txt").exists()) << "the report is taken back";
    // The file that got in the way belongs to someone else: the run must take back its own files
    // and leave this one with its text unchanged.
    EXPECT_EQ (json.loadFileAsString(), "{\"kept\": true}");
    EXPECT_TRUE (hiddenFilesBelow (temp.get()).isEmpty()) << hiddenFilesBelow (temp.get()).joinIntoString (", ");
}

TEST_F (RenderCommand, CompressedSourcesRenderToWav)
{
    const auto fixtures = juce::File (LATHEWISE_SOURCE_DIR).getChildFile ("tests/fixtures");
    for (const char* name : {"stereo-sine.m4a", "stereo-sine.mp3"})
    {
        // Gives names such as stereo-sine.mp3.wav: only the last ending chooses the delivery, and
        // the two outputs stay apart.
        const auto output = temp.file (juce::String (name) + ".wav");
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output, {}, fixtures.getChildFile (name)));
        EXPECT_EQ (outcome.exitCode, 0) << name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_TRUE (output.existsAsFile()) << name;
        // The tolerance is far below one frame, which lasts about 5 microseconds even at 192 kHz,
        // so encoder delay or padding left in the decoded audio would fail.
        EXPECT_NEAR (static_cast<double> (outcome.last()["duration"]), 2.0, 1.0e-9) << name;
    }
}

TEST_F (RenderCommand, QualityAndSampleRateChooseTheDeliveryAndTheResultDescribesIt)
{
    struct Case
    {
        const char* name;
        const char* file;
        // A void quality or sample rate means that the key is not sent, which tests the defaults
        // of the format.
        juce::var quality;
        juce::var sampleRate;
        double deliveredRate;
        const char* formatLine;
    };
    // The MP3 case asks for 96 kHz and gets 48 kHz, the highest rate MP3 has. The rate is sent
    // once as an integer and once as a double, and both must be accepted. The M4A case also has an
    // upper-case ending and sends neither key.
    const Case cases[] = {
        {"MP3 at 192 kbps and 96 kHz asked", "mp3-master.mp3", 2, 96000, 48000.0,
         "Delivered format: MP3 - 192 kbps @ 48.0 kHz (converted from 44.1 kHz)"},
        {"16-bit FLAC at 48 kHz", "flac-master.flac", 1, 48000.0, 48000.0,
         "Delivered format: FLAC - 16-bit (CD) @ 48.0 kHz (converted from 44.1 kHz)"},
        {"M4A as it comes",
         "m4a-master.M4A",
         {},
         {},
         kRate,
         "Delivered format: M4A - 256 kbps @ 44.1 kHz (source rate)"},
    };
    for (const auto& c : cases)
    {
        const auto output = temp.file (c.file);
        auto req = request (output, presetSettings ("Neutral / Manual", true));
        if (! c.quality.isVoid())
            req.getDynamicObject()->setProperty ("quality", c.quality);
        if (! c.sampleRate.isVoid())
            req.getDynamicObject()->setProperty ("sampleRate", c.sampleRate);
        const auto outcome = ProcessRunner::runRequest (temp.get(), req);
        ASSERT_EQ (outcome.exitCode, 0) << c.name << "\n" << outcome.lines.joinIntoString ("\n");

        const auto result = outcome.last();
        // A converted delivery has the whole frames that fit: 48000 * 264600 / 44100 = 288000,
        // again 6 s. The floor matters once the song's length does not divide evenly.
        const auto frames = std::floor (c.deliveredRate * sourceFrames / kRate);
        EXPECT_EQ (static_cast<double> (result["sampleRate"]), c.deliveredRate) << c.name;
        EXPECT_DOUBLE_EQ (static_cast<double> (result["duration"]), frames / c.deliveredRate) << c.name;
        // The loudness and peak limits are fixed numbers here and not read from the settings, so a
        // preset with another target or ceiling needs new numbers in these two lines.
        EXPECT_NEAR (static_cast<double> (result["analysis"]["lufs"]), -14.0, 0.5) << c.name;
        EXPECT_LE (static_cast<double> (result["analysis"]["truePeak"]), -1.0 + 0.05) << c.name;
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (output.withFileExtension (".json").loadFileAsString())),
                   juce::JSON::toString (result))
            << c.name;
        const auto report = juce::File (output.getFullPathName() + ".txt").loadFileAsString();
        // The report has to name what was delivered, not what was asked: the 96 kHz request shows
        // up as 48.0 kHz.
        EXPECT_TRUE (report.contains (juce::String (c.formatLine) + "\r\n")) << c.name << "\n" << report;
        EXPECT_TRUE (hiddenFilesBelow (temp.get()).isEmpty()) << c.name;
    }
}

TEST_F (RenderCommand, QualityOrSampleRateOutsideTheChoicesIsRefusedBeforeAnyWork)
{
    const juce::String wavQuality = "The quality must be 0 (24-bit (studio)) or 1 (16-bit (CD)) when delivering WAV.";
    const juce::String mp3Quality =
        "The quality must be 0 (320 kbps), 1 (256 kbps) or 2 (192 kbps) when delivering MP3.";
    const juce::String rate = "The sample rate must be one of 32000, 44100, 48000, 88200, 96000, 176400 or 192000 Hz.";
    struct Case
    {
        const char* name;
        const char* file;
        const char* key;
        juce::var value;
        // A reference to one of the strings above, which outlive the table; a temporary must not
        // be passed here without care for its lifetime.
        const juce::String& message;
    };
    // Several values would turn into an allowed one if they were simply converted: "1" and true
    // become 1, 1.5 truncates to 1 and 48000.5 to 48000. They are refused only if type and exact
    // value are checked before any conversion.
    const Case cases[] = {
        {"WAV quality 2", "a.wav", "quality", 2, wavQuality},
        {"MP3 quality -1", "b.mp3", "quality", -1, mp3Quality},
        {"MP3 quality 1.5", "c.mp3", "quality", 1.5, mp3Quality},
        {"quality as text", "d.wav", "quality", "1", wavQuality},
        {"quality true", "e.wav", "quality", true, wavQuality},
        {"rate 44000", "f.flac", "sampleRate", 44000, rate},
        {"rate 48000.5", "g.wav", "sampleRate", 48000.5, rate},
        {"rate as text", "h.m4a", "sampleRate", "48000", rate},
        {"rate 0", "i.wav", "sampleRate", 0, rate},
    };
    for (const auto& c : cases)
    {
        const auto output = temp.file (c.file);
        auto req = request (output);
        req.getDynamicObject()->setProperty (c.key, c.value);
        const auto outcome = ProcessRunner::runRequest (temp.get(), req);
        // Refused with the request itself: no "Reading audio" line.
        ASSERT_EQ (outcome.lines.size(), 1) << c.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["message"].toString(), c.message) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        expectNothingDelivered (output, c.name);
    }
}

TEST_F (RenderCommand, LoudSongRenderedAsSmartSuggestsStaysUnderZeroDbtp)
{
    // A real song brick-walled to about -8 LUFS: "smart" answers "already
    // loud" (neutral, the true-peak target off), and the master rendered with
    // those settings holds the 0 dBTP emergency ceiling by FFT interpolation
    // of FFmpeg's decode, where the chain's limiter alone reads bright
    // material low and let it over.
    const char* const song = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/War of freedom/song.ogg";
    // The songs are an optional download, so a checkout without them skips this test. The path is
    // joined at compile time, which requires the macro to be a string literal.
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (song).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";
    auto loud = lathewise::test::songExcerpt (song, 40.0, 6.0, 48000.0, temp.file ("excerpt.wav"));
    ASSERT_GT (loud.getNumSamples(), 0);
    // 7 dB is a factor of about 2.24; clipping at full scale afterwards flattens the peaks that
    // this pushes over.
    loud.applyGain (juce::Decibels::decibelsToGain (7.0f));
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clip (loud.getWritePointer (ch), loud.getReadPointer (ch), -1.0f, 1.0f,
                                           loud.getNumSamples());
    const auto input = temp.file ("loud.wav");
    ASSERT_TRUE (lathewise::test::writeWav (input, loud, 48000.0, 24));
    // Confirms that the input is a real challenge: no sample exceeds 1.0, yet the curve between
    // the samples rises more than 1 dB above it. Without that, the ceiling check below would prove
    // little.
    EXPECT_GT (lathewise::test::fftTruePeakDb (loud, 16), 1.0);

    // The request helper always writes an output, so it is given an empty one, and the key is then
    // removed because this command only suggests settings.
    auto smart = request ({}, {}, input);
    smart.getDynamicObject()->setProperty ("command", "smart");
    smart.getDynamicObject()->removeProperty ("output");
    const auto suggested = ProcessRunner::runRequest (temp.get(), smart);
    ASSERT_EQ (suggested.exitCode, 0) << suggested.lines.joinIntoString ("\n");
    const auto parameters = suggested.last()["parameters"];
    // The rest of the test is about the emergency ceiling, which matters only while the true-peak
    // target is off, so it stops here otherwise.
    ASSERT_FALSE (static_cast<bool> (parameters["useTruePeak"])) << suggested.lines.joinIntoString ("\n");

    const auto output = temp.file ("loud master.wav");
    const auto outcome = ProcessRunner::runRequest (temp.get(), request (output, parameters, input));
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    // The peak is taken from an independent decode and an independent measurement, so an error
    // shared by the program's limiter and its own meter cannot hide an overshoot.
    const auto decoded = lathewise::test::decodeWithFfmpeg (output, 2);
    ASSERT_EQ (decoded.getNumSamples(), loud.getNumSamples());
    const double peakDb = lathewise::test::fftTruePeakDb (decoded, 16);
    // The allowance of 0.02 dB is about 0.23 percent above full scale.
    EXPECT_LE (peakDb, 0.02);
    EXPECT_LE (static_cast<double> (outcome.last()["analysis"]["truePeak"]), 0.02);
    const auto report = juce::File (output.getFullPathName() + ".txt").loadFileAsString();
    EXPECT_TRUE (report.contains ("True-Peak Result: TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"));
    // Printed on success too, so the log shows how much margin is left under the limit.
    std::printf ("loud song rendered as smart suggests: %.3f dBTP (FFT 16x of FFmpeg's decode)\n", peakDb);
}

TEST_F (RenderCommand, ConvertedDeliveryShowsEveryPhaseAndACancelInTheConversionLeavesNothing)
{
    // A delivery at 48 kHz from the 44.1 kHz song, matched: the relayed lines
    // rise through matching, the render, the conversion (with the limiter
    // and the writer, up to 0.88 of the renderer's scale) and the
    // verification (from 0.9), all within 0.04 ... 0.96.
    const auto bar = [] (double x) { return 0.04 + 0.92 * x; };
    // With matching, the render begins at 0.55 and shares the 0.35 up to 0.9 with the conversion,
    // which starts after three quarters of it: 0.55 + 0.2625 = 0.8125, shown as 0.7875.
    const double renderEnd = 0.55 + 0.75 * 0.35;
    {
        const auto output = temp.file ("converted.wav");
        auto req = request (output, presetSettings ("GENRE / EDM + Loud", true));
        req.getDynamicObject()->setProperty ("sampleRate", 48000);
        const auto outcome = ProcessRunner::runRequest (temp.get(), req);
        ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
        struct Phase
        {
            const char* name;
            double from, to;
            int lines = 0;
        };
        // As shown fractions: matching runs from 0.04 to 0.546, the render to 0.7875, the
        // conversion to about 0.85 and the verification from 0.868 to 0.96.
        Phase phases[] = {{"matching", bar (0.0), bar (0.55)},
                          {"render", bar (0.55), bar (renderEnd)},
                          {"conversion", bar (renderEnd), bar (0.88)},
                          {"verification", bar (0.9), bar (1.0)}};
        double last = 0.0;
        for (int i = 1; i < outcome.lines.size() - 1; ++i)
        {
            const auto fraction = static_cast<double> (outcome.line (i)["fraction"]);
            EXPECT_GT (fraction, last) << "line " << i;
            EXPECT_GE (fraction, 0.04) << "line " << i;
            EXPECT_LE (fraction, 0.96) << "line " << i;
            last = fraction;
            // A line exactly on a boundary counts for neither neighbour; the small margin keeps
            // rounding from moving it into one of them.
            for (auto& phase : phases)
                phase.lines += fraction > phase.from + 1.0e-9 && fraction < phase.to - 1.0e-9 ? 1 : 0;
        }
        // Two lines strictly inside a phase show that it really advances and does not merely
        // report its start and end.
        for (const auto& phase : phases)
            EXPECT_GE (phase.lines, 2) << phase.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_NEAR (last, 0.96, 1.0e-9);
    }

    // Forty seconds, so the conversion has many chunks: SIGTERM on its first
    // line is answered before the verification starts, and nothing is kept.
    ASSERT_TRUE (lathewise::test::writeWav (source, programme (static_cast<int> (kRate) * 40), kRate, 24));
    // The song on disk now has 1764000 frames while sourceFrames still says 264600, so that member
    // is of no use for lengths from here on.
    const auto output = temp.file ("stopped.wav");
    auto req = request (output, presetSettings ("GENRE / EDM + Loud", false));
    req.getDynamicObject()->setProperty ("sampleRate", 48000);
    // Without matching, the render begins at 0.1 and shares 0.8 with the conversion, so the
    // conversion starts at 0.1 + 0.6 = 0.7, shown as 0.684.
    const double conversionFrom = bar (0.1 + 0.75 * 0.8);
    const auto outcome = ProcessRunner::runRequest (temp.get(), req,
                                                    [&] (const juce::String& line, int pid)
                                                    {
                                                        juce::var event;
                                                        lathewise::JsonReader::parse (line, event);
                                                        // Strictly greater, so the line that ends the render
                                                        // at the boundary does not trigger the signal. A
                                                        // line without a fraction reads as 0 and does not
                                                        // trigger it either.
                                                        if (static_cast<double> (event["fraction"]) > conversionFrom)
                                                            ::kill (pid, SIGTERM);
                                                    });
    EXPECT_EQ (outcome.exitCode, 130) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
    EXPECT_EQ (outcome.last()["message"].toString(), "Export canceled. No partial files were kept.");
    // The next check looks at the line before the last, which needs at least two lines.
    ASSERT_GE (outcome.lines.size(), 2);
    // The last progress before the cancellation lies below 0.868, where verification begins, so
    // the stop was obeyed within the conversion and not at the next phase.
    EXPECT_LT (static_cast<double> (outcome.line (outcome.lines.size() - 2)["fraction"]), bar (0.9))
        << outcome.lines.joinIntoString ("\n");
    expectNothingDelivered (output, "cancelled in the conversion");
}
