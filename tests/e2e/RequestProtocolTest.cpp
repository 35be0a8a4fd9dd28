// Runs the real binary on request files and checks the lines, their order,
// the messages and the exit status of the request protocol.
#include "ProcessRunner.h"
#include "ProtocolMessages.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;
using namespace lathewise::test::messages;

namespace
{
// Each test writes its input into a temporary folder of its own, runs the binary through
// ProcessRunner and compares the printed lines and the exit status with what is expected.
// writeSong and request build the input, and expectFailure judges runs that must end in an error.
// Its afterReadingAudio flag tells how far a run got: an early refusal prints one line, a later
// one prints a progress line first. Several tests send a made-up command on purpose, because the
// unknown-command error shows that the checks before it passed.
class RequestProtocol : public ::testing::Test
{
protected:
    TempFolder temp;

    // The locks folder does not exist when a test starts. Except in MissingOrBusyLock, which makes
    // it by hand, the binary has to create it along with the file.
    juce::File lockFile() const { return temp.file ("locks/job.lock"); }

    juce::File writeSong (const juce::String& name, double rate, int channels, double seconds = 0.5)
    {
        const auto file = temp.file (name);
        // The cast drops a part of a frame: 7999 Hz for 0.5 s is 3999.5, so 3999 frames are
        // written.
        const auto frames = static_cast<int> (rate * seconds);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is
        // recorded here and the test goes on.
        EXPECT_TRUE (lathewise::test::writeWav (file, lathewise::test::makeSine (channels, frames, rate, 440.0, 0.25),
                                                rate, 16));
        return file;
    }

    juce::var request (const juce::File& input, const juce::String& command, const juce::var& parameters = {})
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", lockFile().getFullPathName());
        o->setProperty ("input", input.getFullPathName());
        // A void var, the default, leaves the key out altogether instead of sending a null.
        if (! parameters.isVoid())
            o->setProperty ("parameters", parameters);
        o->setProperty ("command", command);
        return juce::var (o);
    }

    static void expectFailure (const ProcessRunner::Outcome& outcome, const juce::String& message,
                               bool afterReadingAudio, const std::string& name)
    {
        // A fatal assertion leaves only this helper, so a loop over cases still reaches the next
        // one. It also keeps the lines below from being read when their number is wrong.
        ASSERT_EQ (outcome.lines.size(), afterReadingAudio ? 2 : 1) << name << "\n"
                                                                    << outcome.lines.joinIntoString ("\n");
        if (afterReadingAudio)
        {
            EXPECT_EQ (outcome.line (0)["event"].toString(), "progress") << name;
            EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio") << name;
            EXPECT_DOUBLE_EQ (static_cast<double> (outcome.line (0)["fraction"]), 0.02) << name;
        }
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << name;
        EXPECT_EQ (outcome.last()["message"].toString(), message) << name;
        EXPECT_EQ (outcome.exitCode, 1) << name;
    }
};
} // namespace

TEST_F (RequestProtocol, ArgumentCount)
{
    expectFailure (ProcessRunner::run ({}), kNoRequest, false, "no argument");
    expectFailure (ProcessRunner::run ({"a.json", "b.json"}), kNoRequest, false, "two arguments");
    // The count decides before the switch does: with a second argument, "--catalog" is refused
    // like two file names.
    expectFailure (ProcessRunner::run ({"--catalog", "x"}), kNoRequest, false, "catalog plus another");
}

TEST_F (RequestProtocol, UnreadableOrMalformedRequests)
{
    temp.file ("garbage.json").replaceWithText ("{ not json");
    // This and the number below are valid JSON, but neither is an object that could hold the
    // request's keys.
    temp.file ("array.json").replaceWithText ("[1, 2, 3]");
    temp.file ("number.json").replaceWithText ("42");
    struct Case
    {
        const char* name;
        juce::String path;
    };
    // The switch must match exactly, so "--CATALOG" is treated as the path of a request that
    // cannot be read.
    const Case cases[] = {
        {"catalogue switch in another case", "--CATALOG"},
        {"missing file", temp.file ("missing.json").getFullPathName()},
        {"a folder", temp.get().getFullPathName()},
        {"not JSON", temp.file ("garbage.json").getFullPathName()},
        {"array", temp.file ("array.json").getFullPathName()},
        {"number", temp.file ("number.json").getFullPathName()},
    };
    for (const auto& c : cases)
        expectFailure (ProcessRunner::run ({c.path}), kInvalid, false, c.name);
}

TEST_F (RequestProtocol, MissingOrBusyLock)
{
    // The source is a valid one, so only the lock can be the reason for the refusals below.
    const auto song = writeSong ("song.wav", 44100.0, 2);
    auto noLock = request (song, "analyze");
    noLock.getDynamicObject()->removeProperty ("lock");
    expectFailure (ProcessRunner::runRequest (temp.get(), noLock), kBusy, false, "no lock key");

    // O_CREAT makes the file but not its folder, and the run without a lock key gave the binary no
    // path to create.
    lockFile().getParentDirectory().createDirectory();
    const int fd = ::open (lockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (fd, 0);
    // flock belongs to this open file description, so the binary's own open of the same path
    // conflicts with it. LOCK_NB makes the test fail rather than wait if the lock is already
    // taken.
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    expectFailure (ProcessRunner::runRequest (temp.get(), request (song, "analyze")), kBusy, false,
                   "held by another process");
    ::flock (fd, LOCK_UN);
    ::close (fd);

    // Released: the same request now gets past the lock.
    const auto after = ProcessRunner::runRequest (temp.get(), request (song, "nonsense"));
    // Two lines ending in the unknown command mean that the lock was obtained and the source
    // accepted.
    expectFailure (after, kUnknownAction, true, "after release");
    EXPECT_TRUE (lockFile().existsAsFile()) << "the lock file stays on disk";
}

TEST_F (RequestProtocol, ProbeLimits)
{
    temp.file ("empty.wav").create();
    temp.file ("notes.txt").replaceWithText ("hello");
    struct Case
    {
        const char* name;
        juce::File input;
        bool accepted;
    };
    const Case cases[] = {
        {"8000 Hz", writeSong ("8k.wav", 8000.0, 1), true},
        {"192000 Hz", writeSong ("192k.wav", 192000.0, 2), true},
        {"7999 Hz", writeSong ("7999.wav", 7999.0, 2), false},
        {"empty file", temp.file ("empty.wav"), false},
        {"text file", temp.file ("notes.txt"), false},
        {"missing file", temp.file ("missing.wav"), false},
        {"three channels", writeSong ("three.wav", 44100.0, 3), false},
        {"six channels", writeSong ("six.wav", 44100.0, 6), false},
    };
    // The command is wrong in every case, so the message tells the outcome of the probe: an
    // accepted source gets as far as the command, a refused one stops at kUnsupported.
    for (const auto& c : cases)
        expectFailure (ProcessRunner::runRequest (temp.get(), request (c.input, "no-such-command")),
                       c.accepted ? kUnknownAction : kUnsupported, true, c.name);
}

TEST_F (RequestProtocol, ValidationRulesInOrder)
{
    const auto song = writeSong ("song.wav", 44100.0, 2);
    struct Case
    {
        const char* name;
        const char* parameters;
        juce::String message;
    };
    // Cases with two faults pin the order. A masterVolDb of 19 together with a band of type 7 must
    // report kRange, not kEqFilter, so the volume is checked first. The empty bands only move the
    // faulty one to a later index.
    const Case cases[] = {
        {"width above range", R"({"width":5})", kRange},
        {"ceiling above 0", R"({"ceilingDb":0.1})", kRange},
        {"fade in 15 s", R"({"fadeInSec":15})", kRange},
        {"final character 9", R"({"finalCharacter":9})", kFinalCharacter},
        {"band type 7", R"({"eq":[{},{},{"type":7}]})", kEqFilter},
        {"volume before band type", R"({"masterVolDb":19,"eq":[{},{},{"type":7}]})", kRange},
        {"character before band q", R"({"finalCharacter":9,"eq":[{"q":50}]})", kFinalCharacter},
        {"disabled band still checked", R"({"eq":[{},{},{},{},{},{"enabled":false,"frequencyHz":25000}]})", kRange},
        {"valid settings reach the command", R"({"width":0.8})", kUnknownAction},
    };
    // "bogus" is also wrong each time, yet bad settings win, so they are checked before the
    // command.
    for (const auto& c : cases)
        expectFailure (
            ProcessRunner::runRequest (temp.get(), request (song, "bogus", juce::JSON::parse (c.parameters))),
            c.message, true, c.name);
}

TEST_F (RequestProtocol, CommandIsExactAndCaseSensitive)
{
    const auto song = writeSong ("song.wav", 44100.0, 2);
    for (const char* command : {"Render", "ANALYZE", "", "catalog"})
        expectFailure (ProcessRunner::runRequest (temp.get(), request (song, command)), kUnknownAction, true, command);
}

TEST_F (RequestProtocol, InterruptDuringLoadingIsCancelled)
{
    // 240 s at 44100 Hz is 10,584,000 frames, meant to keep loading busy until the signal arrives.
    const auto song = writeSong ("long.wav", 44100.0, 2, 240.0);
    for (int signal : {SIGINT, SIGTERM})
    {
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (song, "analyze"),
                                                        [signal] (const juce::String& line, int pid)
                                                        {
                                                            if (line.contains ("Reading audio"))
                                                                ::kill (pid, signal);
                                                        });
        // Just the progress line and the final one: no further progress may follow the signal.
        ASSERT_EQ (outcome.lines.size(), 2) << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
        EXPECT_EQ (outcome.last()["message"].toString(), "Cancelled. Your source and previous masters are unchanged.");
        // Both signals give 130, although the shell convention of 128 plus the signal number would
        // make SIGTERM 143.
        EXPECT_EQ (outcome.exitCode, 130);
    }
}

TEST_F (RequestProtocol, BadInputWritesNothingButTheLock)
{
    const auto song = writeSong ("song.wav", 44100.0, 2);
    // The search is recursive and counts folders too, so the locks folder and the file in it add
    // two entries.
    const auto before = temp.get().findChildFiles (juce::File::findFilesAndDirectories, true).size();
    // A render request complete but for its settings: it gets as far as the
    // lock and the source before the width is refused.
    auto render = request (song, "render", juce::JSON::parse (R"({"width":3})"));
    render.getDynamicObject()->setProperty ("output", temp.file ("master.wav").getFullPathName());
    const auto outcome = ProcessRunner::runRequest (temp.get(), render);
    EXPECT_EQ (outcome.last()["message"].toString(), kRange);
    // Only the request file the runner wrote, the lock file and its folder are new.
    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFilesAndDirectories, true).size(), before + 3);
    EXPECT_TRUE (lockFile().existsAsFile());
    // The lock is held on the file itself, and nothing is written into it.
    EXPECT_EQ (lockFile().getSize(), 0);
}
