// Ten runs started at once on one lock file: exactly one takes the lock and
// measures the song, the nine others answer the busy message at once, and the
// lock file stays where it was, empty.
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
const juce::String kBusy = "Music generation or another mastering job is still running. Wait for it to finish.";
constexpr int kRuns = 10;
constexpr double kRate = 44100.0;
constexpr int kSongSeconds = 20;

ino_t inodeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

TEST (LockContention, TenRunsAtOnceOneProceedsTheOthersAreBusy)
{
    TempFolder temp;
    const auto song = temp.file ("long song.wav");
    ASSERT_TRUE (lathewise::test::writeWav (
        song, lathewise::test::makeWhiteNoise (2, kSongSeconds * static_cast<int> (kRate), 0.1, 5), kRate, 16));
    const auto lock = temp.file ("host/generation.lock");
    ASSERT_TRUE (lock.create());
    const auto lockInode = inodeOf (lock);

    auto* o = new juce::DynamicObject();
    o->setProperty ("lock", lock.getFullPathName());
    o->setProperty ("input", song.getFullPathName());
    o->setProperty ("command", "analyze");
    const auto requestFile = temp.file ("request.json");
    ASSERT_TRUE (requestFile.replaceWithText (juce::JSON::toString (juce::var (o))));

    // The run that proceeds is held (SIGSTOP) as soon as it reports reading the
    // song, with the lock in hand, until every other run has answered: so all
    // ten certainly overlap, however the machine schedules them.
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<int> proceeding;
    int finishedWhileHeld = 0;
    std::vector<ProcessRunner::Outcome> outcomes (kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back (
            [&, i]
            {
                bool proceeded = false;
                outcomes[static_cast<size_t> (i)] =
                    ProcessRunner::run ({requestFile.getFullPathName()},
                                        [&] (const juce::String& line, int pid)
                                        {
                                            // Held on the first line only: a long load may add more.
                                            if (proceeded || ! line.contains ("Reading audio"))
                                                return;
                                            proceeded = true;
                                            ::kill (pid, SIGSTOP);
                                            const std::lock_guard<std::mutex> guard (mutex);
                                            proceeding.push_back (pid);
                                        });
                if (! proceeded)
                {
                    const std::lock_guard<std::mutex> guard (mutex);
                    ++finishedWhileHeld;
                    answered.notify_all();
                }
            });

    {
        std::unique_lock<std::mutex> guard (mutex);
        const bool allAnswered =
            answered.wait_for (guard, std::chrono::seconds (120),
                               [&] { return finishedWhileHeld + static_cast<int> (proceeding.size()) >= kRuns; });
        EXPECT_TRUE (allAnswered) << "the runs did not all answer within two minutes";
        EXPECT_EQ (proceeding.size(), 1u) << "exactly one run takes the lock";
        for (const auto pid : proceeding)
            ::kill (pid, SIGCONT);
    }
    for (auto& t : threads)
        t.join();

    int results = 0, busy = 0;
    for (int i = 0; i < kRuns; ++i)
    {
        const auto& outcome = outcomes[static_cast<size_t> (i)];
        const auto name = "run " + std::to_string (i);
        if (outcome.exitCode == 0)
        {
            ++results;
            ASSERT_GE (outcome.lines.size(), 3) << name << "\n" << outcome.lines.joinIntoString ("\n");
            EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio") << name;
            for (int line = 1; line < outcome.lines.size() - 1; ++line)
                EXPECT_EQ (outcome.line (line)["event"].toString(), "progress") << name << " line " << line;
            EXPECT_EQ (outcome.last()["event"].toString(), "result") << name;
            EXPECT_DOUBLE_EQ (static_cast<double> (outcome.last()["duration"]), kSongSeconds) << name;
            continue;
        }
        ++busy;
        EXPECT_EQ (outcome.exitCode, 1) << name;
        ASSERT_EQ (outcome.lines.size(), 1) << name << ": only the busy line\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << name;
        EXPECT_EQ (outcome.last()["message"].toString(), kBusy) << name;
    }
    EXPECT_EQ (results, 1);
    EXPECT_EQ (busy, kRuns - 1);

    // The host's lock file: still there, the same file, never written.
    EXPECT_TRUE (lock.existsAsFile());
    EXPECT_EQ (inodeOf (lock), lockInode);
    EXPECT_EQ (lock.getSize(), 0);
}
