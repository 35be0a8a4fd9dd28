// A host that reads standard output slowly or not at all: the job never waits
// on the pipe while it works. Stopped while its pipe is full, it still cleans
// up and ends with its cancel status; read slowly, it still delivers every
// line in order.
#include "JobRequests.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
constexpr double kRate = 44100.0;
/** Long enough that the render is still going when its small pipe is full
    (a render writes some seventy lines whatever the song's length). */
constexpr int kFrames = 44100 * 60;
/** The smallest pipe the system allows (one page), filled by some forty lines. */
constexpr int kPipeBytes = 4096;
/** A bound on the whole run, so that a job that never ends fails the test
    instead of hanging it (s). */
constexpr double kRunBoundSec = 60.0;

class SlowHost : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File source = temp.file ("song.wav");
    juce::File lock = temp.file ("job.lock");

    void SetUp() override
    {
        auto song = lathewise::test::makeWhiteNoise (2, kFrames, 0.1, 5);
        const auto tone = lathewise::test::makeSine (2, kFrames, kRate, 98.0, 0.2);
        for (int ch = 0; ch < 2; ++ch)
            song.addFrom (ch, 0, tone, ch, 0, kFrames);
        ASSERT_TRUE (lathewise::test::writeWav (source, song, kRate, 16));
    }

    juce::var request (const juce::File& output) const
    {
        return lathewise::test::matchedRenderRequest (lock, source, output);
    }

    bool lockIsFree() const { return lathewise::test::lockIsFree (lock); }

    static void expectDelivered (const juce::File& output, bool delivered, const std::string& name)
    {
        EXPECT_EQ (output.existsAsFile(), delivered) << name;
        EXPECT_EQ (juce::File (output.getFullPathName() + ".txt").existsAsFile(), delivered) << name;
        EXPECT_EQ (output.withFileExtension (".json").existsAsFile(), delivered) << name;
        EXPECT_TRUE (hiddenFilesBelow (output.getParentDirectory()).isEmpty())
            << name << ": " << hiddenFilesBelow (output.getParentDirectory()).joinIntoString (", ");
    }

    /** Every line is one JSON event, the progress fractions rise, and nothing
        follows the final line. */
    static void expectWellFormed (const ProcessRunner::Outcome& outcome, const std::string& name)
    {
        double lastFraction = 0.0;
        for (int i = 0; i < outcome.lines.size(); ++i)
        {
            const auto line = outcome.line (i);
            const auto event = line["event"].toString();
            ASSERT_TRUE (event.isNotEmpty()) << name << ": line " << i << " is " << outcome.lines[i];
            if (event == "progress")
            {
                EXPECT_GT (static_cast<double> (line["fraction"]), lastFraction) << name << ": line " << i;
                lastFraction = line["fraction"];
            }
            else
            {
                EXPECT_EQ (i, outcome.lines.size() - 1) << name << ": \"" << event << "\" before the end";
            }
        }
    }
};

/** Whether one of the process's threads is blocked writing into a pipe,
    as the kernel reports where each thread waits. */
bool blockedWritingAPipe (int pid)
{
    for (const auto& task :
         juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("wchan").loadFileAsString().contains ("pipe_write"))
            return true;
    return false;
}

/** Waits until the child is stuck on its full pipe (or the bound has passed,
    so that a run that never fills it fails instead of hanging); the unread
    bytes then. Where the kernel does not say where threads wait, a pipe with
    less room left than a line that has not moved for a while is taken as
    full. */
int waitUntilFull (int fd, int pid, double boundMs)
{
    constexpr int kRoomBelowALine = 64;
    constexpr int kSteadyPolls = 200; // 1 ms each
    const int capacity = ::fcntl (fd, F_GETPIPE_SZ);
    int unread = 0, steady = 0;
    while (juce::Time::getMillisecondCounterHiRes() < boundMs && ! blockedWritingAPipe (pid) && steady < kSteadyPolls)
    {
        int now = 0;
        ::ioctl (fd, FIONREAD, &now);
        steady = now == unread && capacity - now < kRoomBelowALine ? steady + 1 : 0;
        unread = now;
        ::usleep (1000);
    }
    ::ioctl (fd, FIONREAD, &unread);
    return unread;
}
} // namespace

TEST_F (SlowHost, StoppedWhileItsHostReadsNothingTheJobStillCleansUpAndEnds)
{
    for (const char* extension : {".wav", ".mp3"})
    {
        const std::string name = std::string ("render to ") + extension;
        const auto output = temp.file (juce::String ("stalled") + extension);
        ProcessRunner::Options options;
        options.timeoutSec = kRunBoundSec;
        options.outputPipeBytes = kPipeBytes;
        double signalledMs = 0.0;
        options.stalledHost = [&] (int pid, int fd)
        {
            const auto unread = waitUntilFull (fd, pid, juce::Time::getMillisecondCounterHiRes() + 20000.0);
            EXPECT_GT (unread, kPipeBytes / 2) << name << ": stopped before the pipe was full";
            signalledMs = juce::Time::getMillisecondCounterHiRes();
            ::kill (pid, SIGTERM);
        };
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output), {}, options);

        ASSERT_EQ (outcome.signal, 0) << name << ": the job was killed (it did not end by itself)";
        EXPECT_EQ (outcome.exitCode, 130) << name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_TRUE (lockIsFree()) << name;
        expectDelivered (output, false, name);
        expectWellFormed (outcome, name);
        // The latency is a figure to watch, not a pass mark: the machine may be busy.
        const auto latencyMs = outcome.endedMs - signalledMs;
        RecordProperty (name + " cancel latency ms", juce::String (latencyMs, 1).toStdString());
        std::printf ("%s: ended %.1f ms after SIGTERM with %d lines written\n", name.c_str(), latencyMs,
                     outcome.lines.size());
    }
}

TEST_F (SlowHost, HostReadingALineEveryFewMillisecondsGetsEveryLineInOrder)
{
    const auto quick = ProcessRunner::runRequest (temp.get(), request (temp.file ("quick.wav")));
    ASSERT_EQ (quick.exitCode, 0) << quick.lines.joinIntoString ("\n");

    const auto output = temp.file ("slow.wav");
    ProcessRunner::Options options;
    options.timeoutSec = kRunBoundSec;
    options.outputPipeBytes = kPipeBytes;
    options.pauseMsPerLine = 4.0;
    const auto outcome = ProcessRunner::runRequest (temp.get(), request (output), {}, options);

    ASSERT_EQ (outcome.signal, 0);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    expectWellFormed (outcome, "slow host");
    ASSERT_GT (outcome.lines.size(), 2);
    EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio");
    EXPECT_EQ (outcome.last()["event"].toString(), "result");
    EXPECT_EQ (outcome.last()["message"].toString(), quick.last()["message"].toString());
    // The same master with the same measurements as a quickly read run.
    for (const char* key : {"analysis", "duration", "outcome"})
        EXPECT_EQ (juce::JSON::toString (outcome.last()[key]), juce::JSON::toString (quick.last()[key])) << key;
    expectDelivered (output, true, "slow host");
}
