// Runs the real binary on sources that used to hang it or hold the job lock
// for minutes: a FIFO named like a song, and tags of many megabytes.
#include "AudioFileFixtures.h"
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
const juce::String kUnsupported =
    "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).";
const juce::String kCancelled = "Cancelled. Your source and previous masters are unchanged.";

// Far above what any of these runs needs once loading is linear and bounded,
// far below what they took before (minutes, or forever).
constexpr double kQuickRunSec = 60.0;

class SourceSafety : public ::testing::Test
{
protected:
    TempFolder temp;

    juce::var request (const juce::File& input, const juce::String& command, const juce::String& title = {})
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        o->setProperty ("input", input.getFullPathName());
        o->setProperty ("command", command);
        if (command == "render")
            o->setProperty ("output", temp.file ("master.wav").getFullPathName());
        if (title.isNotEmpty())
            o->setProperty ("title", title);
        return juce::var (o);
    }

    /** A stereo WAV whose INFO comment is megabytes long; four minutes, so
        that a signal sent on "Reading audio" arrives before the run could end. */
    juce::File songWithHugeComment()
    {
        const auto file = temp.file ("tagged.wav");
        juce::WavAudioFormat wav;
        juce::StringPairArray tags;
        tags.set ("ICMT", juce::String::repeatedString ("Mastered at home. ", 100000)); // 1.8 MB
        const auto song = lathewise::test::makeSine (2, 240 * 44100, 44100.0, 440.0, 0.25);
        EXPECT_TRUE (lathewise::test::writeWithFormat (wav, file, song, 44100.0, 16, tags));
        return file;
    }

    ProcessRunner::Outcome run (const juce::var& r, ProcessRunner::LineWatcher watcher = {})
    {
        ProcessRunner::Options options;
        options.timeoutSec = kQuickRunSec;
        return ProcessRunner::runRequest (temp.get(), r, std::move (watcher), options);
    }
};
} // namespace

// A FIFO without a writer would block the open forever; it is no song.
TEST_F (SourceSafety, FifoIsRefusedAtOnce)
{
    const auto fifo = temp.file ("song.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto outcome = run (request (fifo, "analyze"));
    EXPECT_EQ (outcome.exitCode, 1) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["event"].toString(), "error");
    EXPECT_EQ (outcome.last()["message"].toString(), kUnsupported);
}

// Tags are cut to a bounded length and handled in linear time: a comment of
// megabytes neither slows loading nor delays a cancellation.
TEST_F (SourceSafety, HugeTagsLoadQuicklyAndCancellationIsAnswered)
{
    const auto song = songWithHugeComment();

    const auto analysed = run (request (song, "analyze"));
    EXPECT_EQ (analysed.exitCode, 0) << analysed.lines.joinIntoString ("\n");
    EXPECT_EQ (analysed.last()["event"].toString(), "result");

    for (int signal : {SIGINT, SIGTERM})
    {
        const auto outcome = run (request (song, "analyze"),
                                  [signal] (const juce::String& line, int pid)
                                  {
                                      if (line.contains ("Reading audio"))
                                          ::kill (pid, signal);
                                  });
        EXPECT_EQ (outcome.exitCode, 130) << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
        EXPECT_EQ (outcome.last()["message"].toString(), kCancelled);
    }
}

// A title of seven megabytes (the largest a request file may carry is 8 MiB) is
// cut like a file's tag: the render delivers its master instead of spending
// minutes on the text.
TEST_F (SourceSafety, HugeRequestTitleRendersPromptly)
{
    const auto song = temp.file ("song.wav");
    ASSERT_TRUE (
        lathewise::test::writeWav (song, lathewise::test::makeSine (2, 22050, 44100.0, 440.0, 0.25), 44100.0, 16));

    const auto outcome = run (request (song, "render", juce::String::repeatedString ("Harbour Lights ", 490000)));
    EXPECT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n").substring (0, 2000);
    EXPECT_EQ (outcome.last()["event"].toString(), "result");
    EXPECT_TRUE (temp.file ("master.wav").existsAsFile());
}
