// The real binary's "error" lines: each keeps its fixed "message" and says in
// "detail" what was wrong and where (a setting's key, value and range, a file
// and the system's reason, the file in the way, why the lock was refused).
// Also the command line's own conventions: --help, --version and the usage
// text on standard error.
#include "ProcessRunner.h"
#include "ProtocolMessages.h"
#include "TestSignals.h"
#include "WavFixture.h"
#include "core/EngineVersion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;
using namespace lathewise::test::messages;

namespace
{
constexpr double kSongRate = 44100.0;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, a fresh
// song and no lock file. The helpers nest: request makes the three common members, render adds the
// output, and with, withSetting and withBand change one thing on top, which leaves each case a
// single reason to be refused.
class ErrorDetails : public ::testing::Test
{
protected:
    // Must stay the first member: members are initialised in the order they are declared, and song
    // and lock both ask temp for their paths.
    TempFolder temp;
    juce::File song = temp.file ("song.wav");
    juce::File lock = temp.file ("job.lock");

    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // song.
    void SetUp() override { ASSERT_TRUE (writeSong (song, kSongRate, 2)); }

    static bool writeSong (const juce::File& file, double rate, int channels)
    {
        // Half a second at any rate: 22050 frames at 44100 Hz, 2000 at 4000 Hz.
        const auto frames = static_cast<int> (rate / 2);
        return lathewise::test::writeWav (file, lathewise::test::makeSine (channels, frames, rate, 440.0, 0.25), rate,
                                          16);
    }

    juce::var request (const juce::String& command, const juce::File& input) const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", lock.getFullPathName());
        o->setProperty ("input", input.getFullPathName());
        o->setProperty ("command", command);
        return juce::var (o);
    }

    juce::var analyze() const { return request ("analyze", song); }

    juce::var render (const juce::File& output, const juce::File& input) const
    {
        auto r = request ("render", input);
        r.getDynamicObject()->setProperty ("output", output.getFullPathName());
        return r;
    }

    // Copying a var shares the object inside it, so the member is set on the caller's request as
    // well. The cases therefore pass a newly built request each time; handing in one that is used
    // again would carry the change along.
    static juce::var with (juce::var r, const char* key, const juce::var& value)
    {
        r.getDynamicObject()->setProperty (key, value);
        return r;
    }

    // The parameters object holds this one key and replaces any parameters set before, so a range
    // refusal can only be about the setting under test.
    static juce::var withSetting (juce::var r, const char* key, const juce::var& value)
    {
        auto* parameters = new juce::DynamicObject();
        parameters->setProperty (key, value);
        return with (r, "parameters", juce::var (parameters));
    }

    // Pads the list with empty objects so that the key lands at the wanted index: band 2 gives
    // [{}, {}, {key: value}], which the detail then calls eq[2].
    static juce::var withBand (juce::var r, int band, const char* key, const juce::var& value)
    {
        juce::Array<juce::var> bands;
        // Each band needs an object of its own. One object added several times would be shared,
        // and the key would appear in every band.
        for (int i = 0; i <= band; ++i)
            bands.add (juce::var (new juce::DynamicObject()));
        bands.getReference (band).getDynamicObject()->setProperty (key, value);
        auto* parameters = new juce::DynamicObject();
        parameters->setProperty ("eq", bands);
        return with (r, "parameters", juce::var (parameters));
    }

    juce::String path (const char* name) const { return temp.file (name).getFullPathName(); }
};
} // namespace

// One case per distinct detail. Each failure writes its "error" line with
// "event", "message" and "detail" in that order, after the "Reading audio"
// line only when the source was being read.
TEST_F (ErrorDetails, EveryRefusalSaysWhatAndWhere)
{
    temp.file ("not-json.json").replaceWithText ("{\"lock\": ");
    temp.file ("array.json").replaceWithText ("[1, 2]");
    temp.file ("notes.txt").replaceWithText ("not audio");
    temp.file ("a-file").replaceWithText ("in the way of a folder");
    temp.file ("taken.wav").replaceWithText ("the user's master");
    temp.file ("Session.json").replaceWithText ("{\"host\": 1}");
    temp.file ("Drawn.wav.svg").replaceWithText ("<svg/>");
    temp.file ("Notes.wav.txt").replaceWithText ("the user's notes");
    temp.file ("folder.wav").createDirectory();
    const auto sixChannels = temp.file ("six.wav");
    const auto lowRate = temp.file ("low.wav");
    ASSERT_TRUE (writeSong (sixChannels, kSongRate, 6));
    ASSERT_TRUE (writeSong (lowRate, 4000.0, 2));
    // A WAV whose header promises more frames than it holds.
    const auto cut = temp.file ("cut.wav");
    ASSERT_TRUE (song.copyFileTo (cut));
    juce::MemoryBlock head;
    cut.loadFileAsData (head);
    head.setSize (head.getSize() / 2);
    ASSERT_TRUE (cut.replaceWithData (head.getData(), head.getSize()));
    const auto longName = juce::String::repeatedString ("n", 248) + ".wav"; // its ".wav.txt" is 256 bytes

    auto noLock = analyze();
    noLock.getDynamicObject()->removeProperty ("lock");
    auto noOutput = render (song, song);
    noOutput.getDynamicObject()->removeProperty ("output");
    auto noCommand = analyze();
    noCommand.getDynamicObject()->removeProperty ("command");

    struct Case
    {
        const char* name;
        juce::var request;        // void: requestPath is run as it is
        juce::String requestPath; // the argument when request is void
        const juce::String& message;
        juce::String detail;
        bool readingAudio;
    };
    const Case cases[] = {
        {"request file missing",
         {},
         path ("missing.json"),
         kInvalid,
         "cannot open " + path ("missing.json") + ": No such file or directory",
         false},
        {"request is a folder",
         {},
         temp.get().getFullPathName(),
         kInvalid,
         temp.get().getFullPathName() + ": it is not a regular file",
         false},
        {"request not JSON",
         {},
         path ("not-json.json"),
         kInvalid,
         path ("not-json.json") + ": it is not valid JSON: Unexpected end of the JSON text at byte 9",
         false},
        {"request not an object",
         {},
         path ("array.json"),
         kInvalid,
         path ("array.json") + ": it holds JSON but not one object",
         false},
        {"no lock named",
         noLock,
         {},
         kBusy,
         "the request names no lock file (\"lock\" must be a non-empty string)",
         false},
        {"lock is the input",
         with (analyze(), "lock", song.getFullPathName()),
         {},
         kBusy,
         "the lock file " + song.getFullPathName() + " is the input file",
         false},
        {"lock cannot be created",
         with (analyze(), "lock", path ("a-file/job.lock")),
         {},
         kBusy,
         "the lock file " + path ("a-file/job.lock") + " cannot be created or opened: Not a directory",
         false},
        {"input missing",
         request ("analyze", temp.file ("gone.wav")),
         {},
         kUnsupported,
         "cannot open " + path ("gone.wav") + ": No such file or directory",
         true},
        {"input is a folder",
         request ("analyze", temp.file ("folder.wav")),
         {},
         kUnsupported,
         path ("folder.wav") + " is not a regular file",
         true},
        {"input no decoder opens",
         request ("analyze", temp.file ("notes.txt")),
         {},
         kUnsupported,
         "no decoder here could open " + path ("notes.txt"),
         true},
        {"input with six channels",
         request ("analyze", sixChannels),
         {},
         kUnsupported,
         sixChannels.getFullPathName() + " has 6 channels; 1 or 2 are supported",
         true},
        {"input at 4 kHz",
         request ("analyze", lowRate),
         {},
         kUnsupported,
         lowRate.getFullPathName() + " is at 4000 Hz; 8000 Hz to 192000 Hz are supported",
         true},
        {"input cut short", request ("analyze", cut), {}, kDamaged, cut.getFullPathName(), true},
        {"setting above its range",
         withSetting (analyze(), "ceilingDb", 0.5),
         {},
         kRange,
         "ceilingDb 0.5 is outside -12 to 0",
         true},
        {"setting below its range",
         withSetting (analyze(), "targetLufs", -31.25),
         {},
         kRange,
         "targetLufs -31.25 is outside -30 to -5",
         true},
        {"final character",
         withSetting (analyze(), "finalCharacter", 7),
         {},
         kFinalCharacter,
         "finalCharacter 7 is outside 0 to 4",
         true},
        {"a band's gain",
         withBand (analyze(), 2, "gainDb", 24),
         {},
         kRange,
         "eq[2].gainDb 24 is outside -18 to 18",
         true},
        {"a band's filter type",
         withBand (analyze(), 5, "type", 9),
         {},
         kEqFilter,
         "eq[5].type 9 is outside 0 to 4",
         true},
        {"command in another case",
         request ("Render", song),
         {},
         kUnknownAction,
         "the command \"Render\" is not \"analyze\", \"smart\", \"render\" or \"album\"",
         true},
        {"no command", noCommand, {}, kUnknownAction, "the request names no command", true},
        {"no output", noOutput, {}, kDestination, "the request names no output file", false},
        {"output of another kind",
         render (temp.file ("master.ogg"), song),
         {},
         kDestination,
         path ("master.ogg") + " does not end in .wav, .flac, .mp3 or .m4a",
         false},
        {"quality beyond the list",
         with (render (temp.file ("q.wav"), song), "quality", 2),
         {},
         kWavQuality,
         "the request's quality is 2",
         false},
        {"sample rate not offered",
         with (render (temp.file ("r.wav"), song), "sampleRate", 44000),
         {},
         kRate,
         "the request's sampleRate is 44000",
         false},
        {"output exists",
         render (temp.file ("taken.wav"), song),
         {},
         kDestination,
         path ("taken.wav") + " already exists",
         true},
        {"output is the input",
         render (song, song),
         {},
         kDestination,
         song.getFullPathName() + " is the input file",
         true},
        {"output is the lock",
         with (render (temp.file ("Lock.wav"), song), "lock", path ("Lock.wav")),
         {},
         kDestination,
         path ("Lock.wav") + " is the job's lock file",
         true},
        {"NAME.json exists",
         render (temp.file ("Session.wav"), song),
         {},
         kDestination,
         path ("Session.json") + " already exists",
         true},
        {"NAME.wav.txt exists",
         render (temp.file ("Notes.wav"), song),
         {},
         kDestination,
         path ("Notes.wav.txt") + " already exists",
         true},
        {"NAME.wav.txt too long",
         render (temp.file (longName), song),
         {},
         kDestination,
         longName + ".txt is longer than 255 bytes",
         true},
        {"NAME.wav.svg exists, the picture asked for",
         with (render (temp.file ("Drawn.wav"), song), "picture", true),
         {},
         kDestination,
         path ("Drawn.wav.svg") + " already exists",
         true},
        {"\"picture\" is not true or false",
         with (analyze(), "picture", "yes"),
         {},
         kInvalid,
         "\"picture\" must be true or false; the request's is \"yes\"",
         false},
        {"an analysis' picture without a path",
         with (analyze(), "picture", true),
         {},
         kPicturePath,
         "the request asks for a picture but names no \"picturePath\"",
         false},
        {"an analysis' picture that is no .svg",
         with (with (analyze(), "picture", true), "picturePath", path ("song.png")),
         {},
         kPicturePath,
         path ("song.png") + " does not end in .svg",
         false},
        {"an analysis' picture whose name cannot be held",
         with (with (analyze(), "picture", true), "picturePath", temp.file (longName + ".svg").getFullPathName()),
         {},
         kPicturePath,
         longName + ".svg is longer than 255 bytes",
         false},
        {"an analysis' picture over an existing file",
         with (with (analyze(), "picture", true), "picturePath", path ("Drawn.wav.svg")),
         {},
         kPicturePath,
         path ("Drawn.wav.svg") + " already exists",
         true},
        {"an analysis' picture at the lock's name",
         with (with (with (analyze(), "picture", true), "picturePath", path ("held.svg")), "lock", path ("held.svg")),
         {},
         kPicturePath,
         path ("held.svg") + " is the job's lock file",
         true},
    };

    for (const auto& c : cases)
    {
        const auto outcome = c.request.isVoid() ? ProcessRunner::run ({c.requestPath})
                                                : ProcessRunner::runRequest (temp.get(), c.request);
        ASSERT_EQ (outcome.lines.size(), c.readingAudio ? 2 : 1) << c.name << "\n"
                                                                 << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.line (0)["message"].toString() == "Reading audio", c.readingAudio) << c.name;
        const auto line = outcome.last();
        EXPECT_EQ (line["event"].toString(), "error") << c.name;
        EXPECT_EQ (line["message"].toString(), c.message) << c.name;
        EXPECT_EQ (line["detail"].toString(), c.detail) << c.name;
        ASSERT_NE (line.getDynamicObject(), nullptr) << c.name;
        const auto& keys = line.getDynamicObject()->getProperties();
        ASSERT_EQ (keys.size(), 3) << c.name;
        EXPECT_EQ (keys.getName (0).toString(), "event") << c.name;
        EXPECT_EQ (keys.getName (1).toString(), "message") << c.name;
        EXPECT_EQ (keys.getName (2).toString(), "detail") << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
    }
    EXPECT_EQ (temp.file ("taken.wav").loadFileAsString(), "the user's master");
    EXPECT_EQ (temp.file ("Session.json").loadFileAsString(), "{\"host\": 1}");
    EXPECT_EQ (temp.file ("Drawn.wav.svg").loadFileAsString(), "<svg/>");
}

// An output folder that cannot be made fails the render when it opens its
// file; the detail gives the folder and the system's reason.
TEST_F (ErrorDetails, UnmakeableOutputFolderIsNamed)
{
    temp.file ("a-file").replaceWithText ("in the way of a folder");
    const auto outcome = ProcessRunner::runRequest (temp.get(), render (temp.file ("a-file/masters/master.wav"), song));
    // At least one line comes before the error here, unlike the refusals that are made from the
    // request alone, because the folder is only created once the render is under way.
    ASSERT_GE (outcome.lines.size(), 2) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["message"].toString(), kCannotCreate);
    EXPECT_EQ (outcome.last()["detail"].toString(),
               "cannot create the folder " + path ("a-file/masters") + ": Not a directory");
    EXPECT_EQ (outcome.exitCode, 1);
}

// A second job while the lock is held names the holder, not the file system.
TEST_F (ErrorDetails, HeldLockIsNamedAsHeld)
{
    // The test plays the other job. flock ties the lock to this open of the file, so the binary's
    // own open of the same path meets a conflict even though the test started it. O_CREAT is
    // needed because no job has yet made the file.
    const int fd = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    // LOCK_NB makes an unexpected conflict fail the test at once instead of leaving it waiting.
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    // The run has to finish before the descriptor is closed, since closing it gives up the lock.
    const auto outcome = ProcessRunner::runRequest (temp.get(), analyze());
    ::close (fd);
    ASSERT_EQ (outcome.lines.size(), 1) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["message"].toString(), kBusy);
    EXPECT_EQ (outcome.last()["detail"].toString(),
               "the lock file " + lock.getFullPathName() + " is held by another process");
    EXPECT_EQ (outcome.exitCode, 1);
}

// The render's own members are checked before the source is even opened: a
// bad quality, rate or extension wins over an input that does not exist, and
// nothing is read, locked or created.
TEST_F (ErrorDetails, RenderMembersAreCheckedBeforeTheSourceIsOpened)
{
    // Never created, so a run that opened the source first would answer with the unsupported-file
    // message and give itself away.
    const auto missing = temp.file ("never-there.flac");
    struct Case
    {
        const char* name;
        juce::var request;
        const juce::String& message;
    };
    // The rate "48000" is text on purpose. It is refused as a rate although the digits are those
    // of a rate the engine accepts as a number, so the type counts as well as the value.
    const Case cases[] = {
        {"quality", with (render (temp.file ("a.wav"), missing), "quality", 5), kWavQuality},
        {"sample rate", with (render (temp.file ("b.wav"), missing), "sampleRate", "48000"), kRate},
        {"extension", render (temp.file ("c.aiff"), missing), kDestination},
    };
    for (const auto& c : cases)
    {
        const auto outcome = ProcessRunner::runRequest (temp.get(), c.request);
        // A single line means the "Reading audio" line was never written.
        ASSERT_EQ (outcome.lines.size(), 1) << c.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["message"].toString(), c.message) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
    }
    // Checked once after all three runs: if any of them had got as far as the lock, its file would
    // be here.
    EXPECT_FALSE (lock.exists()) << "refused before the lock was taken";
}

// Lines that are not failures carry no detail, and a failure without one
// (an "Unknown mastering action." has one; a success has none) writes none.
TEST_F (ErrorDetails, OnlyFailuresCarryADetail)
{
    const auto outcome = ProcessRunner::runRequest (temp.get(), analyze());
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    // Covers the progress lines and the final result alike.
    for (int i = 0; i < outcome.lines.size(); ++i)
        EXPECT_FALSE (outcome.line (i).hasProperty ("detail")) << outcome.lines[i];
}

// --help and --version answer in plain text on standard output with status 0;
// a wrong argument count keeps its JSON line on standard output and puts the
// usage text on standard error.
TEST_F (ErrorDetails, CommandLineConventions)
{
    const auto help = ProcessRunner::run ({"--help"});
    EXPECT_EQ (help.exitCode, 0);
    ASSERT_GE (help.lines.size(), 4);
    EXPECT_TRUE (help.lines[0].startsWith ("Usage: lathewise REQUEST.json")) << help.lines[0];
    // Kept for the end of the test, where the usage text on standard error must be this same text.
    const auto text = help.lines.joinIntoString ("\n");
    for (const char* option : {"--catalog", "--help", "--version"})
        EXPECT_TRUE (text.contains (option)) << option << "\n" << text;

    const auto version = ProcessRunner::run ({"--version"});
    EXPECT_EQ (version.exitCode, 0);
    ASSERT_EQ (version.lines.size(), 1);
    // The project's version as the build set it: numbers joined by dots.
    EXPECT_TRUE (version.lines[0].containsOnly ("0123456789.")) << version.lines[0];
    // The expected text is the one compiled into the test, so the binary and the test have to come
    // from the same version of the project.
    EXPECT_EQ (version.lines[0], juce::String (lathewise::EngineVersion::text()));

    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* detail;
    };
    // Two valid options together are still refused, so the arguments are counted before any of
    // them is looked at; otherwise the second case would print the help and exit with 0.
    const Case cases[] = {
        {"no argument", {}, "0 arguments were given; exactly one is expected"},
        {"two arguments", {"--help", "--version"}, "2 arguments were given; exactly one is expected"},
        {"catalogue and another", {"--catalog", "x.json"}, "2 arguments were given; exactly one is expected"},
    };
    for (const auto& c : cases)
    {
        ProcessRunner::Options options;
        // Sending standard error to a file keeps the usage text apart from the JSON line, so each
        // can be checked on its own stream. All cases use the same name, and the comparison below
        // needs the file to hold the output of the latest run alone.
        options.standardErrorFile = temp.file ("stderr.txt");
        const auto outcome = ProcessRunner::run (c.arguments, {}, options);
        ASSERT_EQ (outcome.lines.size(), 1) << c.name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << c.name;
        EXPECT_EQ (outcome.last()["message"].toString(), kNoRequest) << c.name;
        EXPECT_EQ (outcome.last()["detail"].toString(), c.detail) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        // Joining the lines left out the final line break, so it is added back before the whole
        // file is compared.
        EXPECT_EQ (options.standardErrorFile.loadFileAsString(), text + "\n") << c.name;
    }
}
