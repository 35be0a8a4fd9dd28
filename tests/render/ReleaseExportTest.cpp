// Several deliveries from one render, on real music: each delivered file is
// byte for byte the one a single export of it writes, the chain before the
// gain runs once and each held ceiling is matched once, and a failure or a
// cancel anywhere leaves no file of the run behind.
#include "render/BlockRenderer.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/ExportReport.h"
#include "render/LoudnessMatcher.h"
#include "render/ReleaseExport.h"
#include "settings/PresetManager.h"

#include "ExternalTool.h"
#include "ThreadingScope.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace lathewise;
using Kind = ExportFormat::Kind;

namespace
{
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
const char* const kSynths = "songs-mp3/usr/share/games/asc/music/machine_wars.mp3";

// Both songs have to be present, so a folder holding just one skips even the tests that read
// nothing but kSynths. LATHEWISE_SOURCE_DIR must be a string literal, since it is joined to
// "/.deps" by literal concatenation.
bool songsAvailable()
{
    const juce::File deps (LATHEWISE_SOURCE_DIR "/.deps");
    return deps.getChildFile (kGuitars).existsAsFile() && deps.getChildFile (kSynths).existsAsFile();
}

/** One delivery of a release: its file name, kind, quality and rate. */
struct Delivery
{
    // May carry a subfolder, as in "a/studio.wav"; optionsFor resolves it below the folder it is
    // given.
    const char* file;
    Kind kind;
    // Passed on unchanged as ExportOptions::qualityIndex.
    int quality;
    double rate; // 0: the source rate
};

/** The song the tests master: an excerpt, optionally driven into a hard clip
    at full scale (a brick-walled master whose AAC decode overshoots). */
struct Song
{
    const char* path;
    double startSec;
    double rate;
    // Gain in dB applied before the clip; zero leaves the excerpt untouched, with no clipping
    // either.
    float clipDriveDb = 0.0f;
    double seconds = 3.0;
};

// The gain comes first and the clip second, in place on the same samples. A drive of 12 dB
// multiplies by about 3.98, so whatever exceeded about 0.25 in the excerpt ends flat at full
// scale.
juce::AudioBuffer<float> excerptOf (const Song& song, const test::TempFolder& folder)
{
    auto audio = test::songExcerpt (song.path, song.startSec, song.seconds, song.rate, folder.file ("excerpt.wav"));
    if (song.clipDriveDb > 0.0f)
    {
        audio.applyGain (juce::Decibels::decibelsToGain (song.clipDriveDb));
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            juce::FloatVectorOperations::clip (audio.getWritePointer (ch), audio.getReadPointer (ch), -1.0f, 1.0f,
                                               audio.getNumSamples());
    }
    return audio;
}

// The preset is loaded first and the test's own values are written over it, so target, ceiling and
// switches are the same whatever the preset holds. The ceiling is -1 dB in every test that uses
// this. A preset that fails to load is reported with EXPECT, because ASSERT can't be used in a
// function that returns a value.
ParameterState settingsFor (const char* preset, float targetLufs, bool normalize, bool useTruePeak,
                            const test::TempFolder& folder)
{
    PresetManager presets (folder.file ("presets"));
    ParameterState settings;
    EXPECT_TRUE (presets.loadPreset (preset, settings)) << preset;
    settings.targetLufs = targetLufs;
    settings.ceilingDb = -1.0f;
    settings.normalizeActive = normalize;
    settings.useTruePeak = useTruePeak;
    return settings;
}

// The options keep the order of the deliveries, so index i means the same delivery in the list,
// the options and the outcomes. Calling it twice with different folders gives options that differ
// in the output path alone, which is what lets the byte comparison demand identical metadata.
std::vector<ExportOptions> optionsFor (const std::vector<Delivery>& deliveries, const juce::File& folder)
{
    std::vector<ExportOptions> options;
    for (const auto& d : deliveries)
    {
        ExportOptions o;
        o.outputFile = folder.getChildFile (d.file);
        o.format = d.kind;
        o.qualityIndex = d.quality;
        o.targetSampleRate = d.rate;
        o.presetName = "release test";
        o.metadata.title = "Excerpt";
        o.metadata.artist = "Lathewise";
        options.push_back (o);
    }
    return options;
}

/** The report without its date line, the one line two runs may differ in. */
juce::String reportWithoutDate (const juce::File& audioFile)
{
    // Each line is compared on its own content and then joined, so a difference in line endings
    // alone does not count.
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (ExportReport::fileFor (audioFile).loadFileAsString()))
        if (! line.startsWith ("Date: "))
            lines.add (line);
    return lines.joinIntoString ("\n");
}

/** What a progress function saw: every value, in order, and whether two calls
    ever overlapped. */
struct ProgressLog
{
    // Call order is kept only while calls do not overlap, which is why the function also counts
    // the callers inside it.
    std::vector<float> values;
    std::set<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    // The returned function holds a pointer to this log, so the log has to stay alive and in place
    // until the run is over.
    ReleaseExport::ProgressFunction function()
    {
        return [this] (float x)
        {
            // fetch_add returns the count before the increment: 0 means nobody else is inside, 1
            // or more means a second call came in before the first had left.
            if (inside.fetch_add (1) != 0)
                overlapped = true;
            values.push_back (x);
            threads.insert (std::this_thread::get_id());
            inside.fetch_sub (1);
        };
    }

    // Equal neighbours pass, a step back does not, and the last value must be exactly 1. The
    // ASSERT on emptiness leaves this helper before front() and back() are read; it does not end
    // the calling test.
    void expectOneForwardBar (const juce::String& name) const
    {
        EXPECT_FALSE (overlapped.load()) << name;
        ASSERT_FALSE (values.empty()) << name;
        for (size_t i = 1; i < values.size(); ++i)
            EXPECT_GE (values[i], values[i - 1]) << name << " at call " << i;
        EXPECT_GE (values.front(), 0.0f) << name;
        EXPECT_EQ (values.back(), 1.0f) << name;
    }
};

/** Every file below folder, hidden ones included, as relative paths. */
juce::StringArray filesBelow (const juce::File& folder)
{
    // Folders are listed as well as files, so a leftover empty folder shows up too, and the
    // expected lists must name the folders a test creates. The folder itself is not in the list.
    // Sorting makes the result independent of the order in which the file system returns its
    // entries.
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
} // namespace

TEST (ReleaseExport, EveryDeliveryIsByteIdenticalToItsSingleExport)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    struct Release
    {
        const char* name;
        Song song;
        const char* preset;
        float targetLufs;
        bool normalize;
        std::vector<Delivery> deliveries;
        int corrected;        // a delivery whose decode must have needed a true-peak correction, or -1
        bool threaded = true; // the block pipeline's threads, and two deliveries at a time
    };
    const Release releases[] = {
        {"every kind at the source rate and at another",
         {kGuitars, 40.0, 44100.0},
         "Punchy Streaming Master",
         -14.0f,
         true,
         {{"studio.wav", Kind::Wav, 0, 0.0},
          {"cd-48k.wav", Kind::Wav, 1, 48000.0},
          {"studio.flac", Kind::Flac, 0, 0.0},
          {"cd-48k.flac", Kind::Flac, 1, 48000.0},
          {"master.mp3", Kind::Mp3, 0, 0.0},
          {"master-32k.mp3", Kind::Mp3, 1, 32000.0},
          {"master.m4a", Kind::M4a, 0, 0.0},
          {"master-48k.m4a", Kind::M4a, 2, 48000.0}},
         -1},
        // From 40 s this excerpt needed its correction by a hair, and no longer
        // once the multiband's crossovers and gains rounded differently in
        // their last bits; from 85 s the AAC decode overshoots by far more.
        {"a loud AAC its decode makes correct, beside the other kinds",
         {kGuitars, 85.0, 44100.0, 12.0f, 4.0},
         "GENRE / EDM + Loud",
         -9.0f,
         true,
         {{"loud.m4a", Kind::M4a, 0, 0.0},
          {"loud.wav", Kind::Wav, 0, 0.0},
          {"loud-48k.mp3", Kind::Mp3, 0, 48000.0},
          {"loud-cd.flac", Kind::Flac, 1, 0.0}},
         0},
        {"without loudness matching, from a 48 kHz source",
         {kSynths, 30.0, 48000.0},
         "Neutral / Manual",
         -14.0f,
         false,
         {{"cd.wav", Kind::Wav, 1, 44100.0}, {"studio.flac", Kind::Flac, 0, 0.0}, {"master.m4a", Kind::M4a, 1, 0.0}},
         -1,
         false},
        {"one delivery alone",
         {kSynths, 30.0, 48000.0},
         "Warm Tape Master",
         -12.0f,
         true,
         {{"alone-44k.mp3", Kind::Mp3, 2, 44100.0}},
         -1},
    };

    for (const auto& r : releases)
    {
        test::TempFolder folder;
        const auto source = excerptOf (r.song, folder);
        ASSERT_GT (source.getNumSamples(), 0) << r.name;
        const auto settings = settingsFor (r.preset, r.targetLufs, r.normalize, true, folder);
        const auto singles = optionsFor (r.deliveries, folder.get().getChildFile ("single"));
        const auto together = optionsFor (r.deliveries, folder.get().getChildFile ("release"));
        folder.get().getChildFile ("single").createDirectory();
        folder.get().getChildFile ("release").createDirectory();

        std::vector<ExportOutcome> alone (singles.size());
        for (size_t i = 0; i < singles.size(); ++i)
        {
            juce::String error;
            ASSERT_TRUE (ExportPipeline::run (source, r.song.rate, "excerpt.wav", settings, singles[i], error, {}, {},
                                              true, &alone[i]))
                << r.name << ", " << r.deliveries[i].file << ": " << error;
        }

        PlacedFiles placement;
        std::vector<ExportOutcome> delivered;
        juce::String error;
        int failed = -2;
        ProgressLog log;
        {
            const test::ThreadingScope threading (r.threaded);
            ASSERT_TRUE (ReleaseExport::run (source, r.song.rate, "excerpt.wav", settings, together, placement,
                                             delivered, error, failed, log.function(), {}))
                << r.name << ": delivery " << failed << ": " << error;
        }
        placement.keep();
        EXPECT_EQ (failed, -1) << r.name;
        log.expectOneForwardBar (r.name);
        // Progress comes from whichever thread moved it: two deliveries at a
        // time reach it from two threads.
        if (r.threaded && r.deliveries.size() > 1)
        {
            EXPECT_GE (log.threads.size(), 2u) << r.name;
        }
        else
        {
            EXPECT_EQ (log.threads.size(), 1u) << r.name;
        }

        ASSERT_EQ (delivered.size(), together.size()) << r.name;
        for (size_t i = 0; i < together.size(); ++i)
        {
            const auto name = juce::String (r.name) + ", " + r.deliveries[i].file;
            juce::MemoryBlock single, released;
            ASSERT_TRUE (singles[i].outputFile.loadFileAsData (single)) << name;
            ASSERT_TRUE (together[i].outputFile.loadFileAsData (released)) << name;
            EXPECT_GT (released.getSize(), 1000u) << name;
            EXPECT_TRUE (single == released)
                << name << ": " << single.getSize() << " and " << released.getSize() << " bytes";
            EXPECT_EQ (reportWithoutDate (together[i].outputFile), reportWithoutDate (singles[i].outputFile)) << name;
            EXPECT_EQ (juce::JSON::toString (delivered[i].toVar()), juce::JSON::toString (alone[i].toVar())) << name;
        }
        if (r.corrected >= 0)
        {
            EXPECT_GT (delivered[static_cast<size_t> (r.corrected)].truePeakCorrectionDb, 0.0f)
                << r.name << ": the delivery meant to need a correction did not";
        }
        EXPECT_TRUE (test::hiddenFilesBelow (folder.get()).isEmpty())
            << r.name << ": " << test::hiddenFilesBelow (folder.get()).joinIntoString (", ");
    }
}

TEST (ReleaseExport, TheChainBeforeTheGainRunsOnceAndEachHeldCeilingIsMatchedOnce)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    struct Case
    {
        const char* name;
        bool normalize;
        bool useTruePeak;
        std::vector<Delivery> deliveries;
        // Format and rate do not add matchings. In the first case the two WAVs share one although
        // their rates differ, and the MP3 and the M4A share another, so four deliveries make 2.
        // With normalize off there is nothing to match and the count is 0.
        int matchings; // one per distinct held ceiling
    };
    const Case cases[] = {
        {"lossless and lossy under the true-peak target",
         true,
         true,
         {{"studio.wav", Kind::Wav, 0, 0.0},
          {"cd.wav", Kind::Wav, 1, 44100.0},
          {"master.mp3", Kind::Mp3, 0, 0.0},
          {"master.m4a", Kind::M4a, 0, 0.0}},
         2},
        {"three lossless deliveries",
         true,
         true,
         {{"studio.wav", Kind::Wav, 0, 0.0}, {"cd.flac", Kind::Flac, 1, 0.0}, {"cd.wav", Kind::Wav, 1, 44100.0}},
         1},
        {"two lossy kinds at two rates",
         true,
         true,
         {{"master.mp3", Kind::Mp3, 1, 0.0}, {"master-44k.m4a", Kind::M4a, 1, 44100.0}},
         1},
        {"lossless and lossy under the emergency ceiling",
         true,
         false,
         {{"studio.wav", Kind::Wav, 0, 0.0}, {"master.mp3", Kind::Mp3, 0, 0.0}, {"cd.flac", Kind::Flac, 1, 0.0}},
         2},
        {"without loudness matching",
         false,
         true,
         {{"studio.wav", Kind::Wav, 0, 0.0}, {"master.mp3", Kind::Mp3, 0, 0.0}},
         0},
    };

    test::TempFolder folder;
    const auto source = excerptOf ({kSynths, 30.0, 48000.0}, folder);
    ASSERT_GT (source.getNumSamples(), 0);
    for (const auto& c : cases)
    {
        const auto settings = settingsFor ("Punchy Streaming Master", -14.0f, c.normalize, c.useTruePeak, folder);
        // The case's index names its folder, 0 to 4. This works because c is a reference into the
        // array; with a copy the pointer difference would be meaningless.
        const auto out = folder.get().getChildFile (juce::String (&c - cases));
        out.createDirectory();
        const auto deliveries = optionsFor (c.deliveries, out);

        // Both counters are static and keep growing from case to case, so they are read just
        // before the run and only the difference is checked. Another render going on in the
        // process at the same time would spoil the numbers.
        const auto wholeChainBefore = BlockRenderer::wholeChainPasses();
        const auto matchingsBefore = LoudnessMatcher::matchingsStarted();
        PlacedFiles placement;
        std::vector<ExportOutcome> delivered;
        juce::String error;
        int failed = -2;
        ASSERT_TRUE (ReleaseExport::run (source, 48000.0, "excerpt.wav", settings, deliveries, placement, delivered,
                                         error, failed, {}, {}))
            << c.name << ": delivery " << failed << ": " << error;
        // One pass is expected in every case, however many deliveries, rates or ceilings there
        // are, and also without loudness matching.
        EXPECT_EQ (BlockRenderer::wholeChainPasses() - wholeChainBefore, 1) << c.name;
        EXPECT_EQ (LoudnessMatcher::matchingsStarted() - matchingsBefore, c.matchings) << c.name;

        // Until the caller keeps them, the placed files are withdrawn with the placement.
        for (const auto& d : deliveries)
            EXPECT_TRUE (d.outputFile.existsAsFile() && ExportReport::fileFor (d.outputFile).existsAsFile())
                << c.name << ", " << d.outputFile.getFileName();
        // Must take away the reports together with the audio files: the list that follows has to
        // be empty, and the output folder was created empty for this case.
        placement.withdraw();
        EXPECT_TRUE (filesBelow (out).isEmpty()) << c.name << ": " << filesBelow (out).joinIntoString (", ");
    }
}

// Each case breaks a run of three deliveries at a different stage, then checks the message, the
// delivery blamed and that the output folder holds nothing the run made.
TEST (ReleaseExport, AFailedOrCancelledDeliveryLeavesNoFileOfTheRun)
{
    if (! songsAvailable())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    enum class Fault
    {
        FolderIsAFile,
        Cancel,
        FileAppearsAtDestination
    };
    struct Case
    {
        const char* name;
        Fault fault;
        // A threshold, not an exact value: the first progress call at or above it triggers the
        // fault. Zero means that the progress function does nothing.
        float atProgress; // where the cancel is raised or the file appears
        // Counted from zero, so 2 is the third delivery. A cancel blames no delivery and gives -1.
        int failedDelivery;
    };
    const std::vector<Delivery> deliveries{{"a/studio.wav", Kind::Wav, 0, 0.0},
                                           {"a/master.mp3", Kind::Mp3, 0, 0.0},
                                           {"b/cd.flac", Kind::Flac, 1, 44100.0}};
    // The argument has to equal the number of deliveries listed above; adding one there without
    // changing it would move the faults to another stage.
    const float lastVerifications = ReleaseExport::renderProgressEndFor (3);
    const Case cases[] = {
        {"the third delivery's folder is a file", Fault::FolderIsAFile, 0.0f, 2},
        {"a cancel during the matching", Fault::Cancel, 0.1f, -1},
        {"a cancel during the renders", Fault::Cancel, ReleaseExport::kMatchingProgressEnd + 0.05f, -1},
        {"a cancel during the third delivery's verification", Fault::Cancel, lastVerifications, -1},
        {"a file appears at the third delivery's name", Fault::FileAppearsAtDestination, lastVerifications, 2},
    };

    test::TempFolder folder;
    const auto source = excerptOf ({kSynths, 30.0, 48000.0}, folder);
    ASSERT_GT (source.getNumSamples(), 0);
    const auto settings = settingsFor ("Punchy Streaming Master", -14.0f, true, true, folder);
    for (const auto& c : cases)
    {
        const auto out = folder.get().getChildFile ("case" + juce::String (&c - cases));
        out.getChildFile ("a").createDirectory();
        auto options = optionsFor (deliveries, out);
        if (c.fault == Fault::FolderIsAFile)
        {
            // A text file takes the name of the folder, so cd.flac cannot be created below it.
            ASSERT_TRUE (out.getChildFile ("b").replaceWithText ("not a folder"));
            options[2].outputFile = out.getChildFile ("b").getChildFile ("cd.flac");
        }
        else
        {
            out.getChildFile ("b").createDirectory();
        }

        // The message a single export of the failing delivery gives.
        juce::String expectedError = DeliveryVerifier::kCancelledMessage;
        if (c.fault == Fault::FolderIsAFile)
        {
            // The failing delivery is exported alone to obtain its message, so the test asks for
            // the same wording without spelling it out. Anything this export left behind would
            // also show in the file list at the end.
            ASSERT_FALSE (
                ExportPipeline::run (source, 48000.0, "excerpt.wav", settings, options[2], expectedError, {}, {}))
                << c.name;
        }
        if (c.fault == Fault::FileAppearsAtDestination)
            expectedError = ExportPipeline::kCannotPlaceMasterMessage;

        // Atomic because progress can arrive on a different thread from the one that asks about
        // the cancel. The plain bool beside it relies on progress calls not overlapping, which the
        // first test checks.
        std::atomic<bool> cancelRaised{false};
        bool intruded = false;
        const auto intruder = options[2].outputFile;
        const ReleaseExport::ProgressFunction progress = [&] (float x)
        {
            // The second condition is for the folder case: with a threshold of 0 the first would
            // let every call through.
            if (x < c.atProgress || c.atProgress <= 0.0f)
                return;
            if (c.fault == Fault::Cancel)
                cancelRaised = true;
            // Writes once, and tries again at the next call if the write failed. Writing again
            // after success could hide a run that had replaced or removed the file.
            if (c.fault == Fault::FileAppearsAtDestination && ! intruded)
                intruded = intruder.replaceWithText ("someone else's file");
        };

        PlacedFiles placement;
        std::vector<ExportOutcome> delivered;
        juce::String error;
        int failed = -2;
        EXPECT_FALSE (ReleaseExport::run (source, 48000.0, "excerpt.wav", settings, options, placement, delivered,
                                          error, failed, progress, [&] { return cancelRaised.load(); }))
            << c.name;
        EXPECT_EQ (error, expectedError) << c.name;
        EXPECT_EQ (failed, c.failedDelivery) << c.name;
        EXPECT_TRUE (delivered.empty()) << c.name;

        // "b" is expected in every case, as a folder or as the text file in its place, because
        // filesBelow lists both.
        juce::StringArray expected{"a", "b"};
        if (intruded)
        {
            expected.add ("b/cd.flac");
            // Clearing up after a failure must spare what the run did not write: the foreign file
            // keeps both its name and its content.
            EXPECT_EQ (intruder.loadFileAsString(), "someone else's file") << c.name;
        }
        expected.sort (false);
        EXPECT_EQ (filesBelow (out).joinIntoString (", "), expected.joinIntoString (", ")) << c.name;
        EXPECT_TRUE (test::hiddenFilesBelow (out).isEmpty()) << c.name;
        if (c.fault == Fault::FileAppearsAtDestination)
        {
            // Had the file never appeared, the content check above would have been skipped, so
            // this says so plainly.
            EXPECT_TRUE (intruded) << c.name << ": the file never appeared";
        }
    }
}

// Needs no songs, since each request has to be turned down before any audio is processed; it
// therefore runs where the other tests skip.
TEST (ReleaseExport, RefusesWhatCannotBeDeliveredBeforeRendering)
{
    struct Case
    {
        const char* name;
        int deliveries;
        int sameAs; // the last delivery takes this one's file, or -1
        int sourceFrames;
        const char* error;
        int failedDelivery;
    };
    // Nine is the first count refused at the upper end: the first release of the byte comparison
    // delivers eight and succeeds. When two deliveries share a file, the later one is blamed,
    // hence index 2 of three and index 1 of two.
    const Case cases[] = {
        {"no delivery", 0, -1, 4800, ReleaseExport::kDeliveryCountMessage, -1},
        {"nine deliveries", 9, -1, 4800, ReleaseExport::kDeliveryCountMessage, -1},
        {"no music", 2, -1, 0, ExportPipeline::kNoMusicMessage, -1},
        {"the third delivery names the first one's file", 3, 0, 4800, ReleaseExport::kSameFileMessage, 2},
        {"two deliveries name one file", 2, 0, 4800, ReleaseExport::kSameFileMessage, 1},
    };

    test::TempFolder folder;
    const ParameterState settings;
    for (const auto& c : cases)
    {
        std::vector<Delivery> list;
        for (int i = 0; i < c.deliveries; ++i)
            list.push_back ({i % 2 == 0 ? "a.wav" : "b.flac", i % 2 == 0 ? Kind::Wav : Kind::Flac, 0, 0.0});
        auto deliveries = optionsFor (list, folder.get());
        // The list repeats its names, so the index goes in front: 0a.wav, 1b.flac, 2a.wav. All
        // paths are then distinct, and a clash arises only where sameAs makes one.
        for (size_t i = 0; i < deliveries.size(); ++i)
            deliveries[i].outputFile = folder.file (juce::String (i) + deliveries[i].outputFile.getFileName());
        // In the case of two, a FLAC delivery takes the path of a WAV, so the clash must be found
        // by path whatever the kind. The empty list has sameAs -1, which keeps back() from being
        // called on it.
        if (c.sameAs >= 0)
            deliveries.back().outputFile = deliveries[static_cast<size_t> (c.sameAs)].outputFile;

        juce::AudioBuffer<float> source (2, c.sourceFrames);
        // A new AudioBuffer holds undefined samples until it is cleared. The 4800 frames make a
        // tenth of a second of silence at 48 kHz.
        source.clear();
        PlacedFiles placement;
        std::vector<ExportOutcome> delivered;
        juce::String error;
        int failed = -2;
        int progressCalls = 0;
        EXPECT_FALSE (ReleaseExport::run (source, 48000.0, "silence.wav", settings, deliveries, placement, delivered,
                                          error, failed, [&] (float) { ++progressCalls; }, {}))
            << c.name;
        EXPECT_EQ (error, juce::String (c.error)) << c.name;
        EXPECT_EQ (failed, c.failedDelivery) << c.name;
        EXPECT_EQ (progressCalls, 0) << c.name << ": nothing was to be rendered";
        // The folder is shared by all cases and never emptied between them, so a file written by
        // one case would fail the following ones too.
        EXPECT_TRUE (filesBelow (folder.get()).isEmpty())
            << c.name << ": " << filesBelow (folder.get()).joinIntoString (", ");
    }
}
