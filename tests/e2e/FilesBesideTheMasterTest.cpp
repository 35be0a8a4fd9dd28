// The master, its text report and its JSON result file (and its picture,
// when one is asked for) are one delivery: none replaces a file that appears
// at its name while the song renders, and a job that cannot place all of them
// leaves none of its own.
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
constexpr double kRate = 44100.0;
const juce::String kDestinationMessage = "Use a new WAV destination; existing music is never overwritten.";
const juce::String kReportNotSaved =
    "The master and its verification report could not be saved completely. No partial files were kept.";
const juce::String kSessionReportNotSaved =
    "The master and its session report could not be saved completely. No partial files were kept.";
const juce::String kPictureNotSaved =
    "The master and its picture could not be saved completely. No partial files were kept.";
// Differs from anything a job would write there, so reading this exact text back proves the file
// was left alone.
const juce::String kKept = "{\"somebody else's\": true}";

// Appends to the full name: song.wav gives song.wav.txt and song.mp3 gives song.mp3.txt, so two
// masters with the same stem keep separate reports.
juce::File reportFor (const juce::File& output)
{
    return juce::File (output.getFullPathName() + ".txt");
}

// Replaces the extension: song.wav and song.mp3 both give song.json. The race between two jobs
// depends on this collision.
juce::File resultFor (const juce::File& output)
{
    return output.withFileExtension (".json");
}

juce::File pictureFor (const juce::File& output)
{
    return juce::File (output.getFullPathName() + ".svg");
}

/** Whether anything, a dangling link included, is at file's name. */
bool occupied (const juce::File& file)
{
    // lstat looks at the link itself, while stat would follow it and fail on a missing target, so
    // a dangling link would count as a free name.
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0;
}

class FilesBesideTheMaster : public ::testing::Test
{
protected:
    // Must stay declared before source, whose initializer calls temp.file; members are initialized
    // in declaration order.
    TempFolder temp;
    juce::File source = temp.file ("source.wav");

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no job starts without its
        // source.
        ASSERT_TRUE (
            lathewise::test::writeWav (source, lathewise::test::makeSine (2, 88200, kRate, 330.0, 0.3), kRate, 24));
    }

    juce::var request (const juce::File& output, const juce::String& lock = "job.lock", bool picture = false)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file (lock).getFullPathName());
        o->setProperty ("input", source.getFullPathName());
        o->setProperty ("command", "render");
        o->setProperty ("output", output.getFullPathName());
        if (picture)
            o->setProperty ("picture", true);
        return juce::var (o);
    }

    void expectNoHiddenFiles (const juce::File& folder, const std::string& name)
    {
        EXPECT_TRUE (hiddenFilesBelow (folder).isEmpty())
            << name << ": " << hiddenFilesBelow (folder).joinIntoString (", ");
    }
};
} // namespace

TEST_F (FilesBesideTheMaster, AFileAppearingAtASideNameIsKeptAndTheJobLeavesNothing)
{
    enum class Side
    {
        Report,
        Result,
        Picture // with the picture asked for
    };
    struct Case
    {
        const char* extension;
        Side side; // the name taken
    };
    const Case cases[] = {{"wav", Side::Report},  {"wav", Side::Result},  {"flac", Side::Report},
                          {"flac", Side::Result}, {"mp3", Side::Report},  {"mp3", Side::Result},
                          {"m4a", Side::Report},  {"m4a", Side::Result},  {"wav", Side::Picture},
                          {"mp3", Side::Picture}, {"flac", Side::Picture}};
    for (const auto& c : cases)
    {
        const char* sides[] = {"-report", "-result", "-picture"};
        const auto folder = temp.file (juce::String (c.extension) + sides[static_cast<int> (c.side)]);
        const auto output = folder.getChildFile (juce::String ("song.") + c.extension);
        const bool picture = c.side == Side::Picture;
        const auto taken = c.side == Side::Report   ? reportFor (output)
                           : c.side == Side::Result ? resultFor (output)
                                                    : pictureFor (output);
        const auto name = taken.getFileName().toStdString();

        // Once the render's own progress starts, the names were free when
        // checked; the file appears long before anything is placed.
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output, "job.lock", picture),
                                                        [&taken] (const juce::String& line, int)
                                                        {
                                                            if (! taken.exists() && line.contains ("progress")
                                                                && ! line.contains ("Reading audio"))
                                                                taken.replaceWithText (kKept);
                                                        });
        ASSERT_EQ (outcome.signal, 0) << name;
        EXPECT_EQ (outcome.exitCode, 1) << name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << name;
        const juce::String messages[] = {kReportNotSaved, kSessionReportNotSaved, kPictureNotSaved};
        EXPECT_EQ (outcome.last()["message"].toString(), messages[static_cast<int> (c.side)]) << name;
        EXPECT_EQ (outcome.last()["detail"].toString(),
                   taken.getFullPathName() + " appeared while the master was rendering")
            << name;
        EXPECT_EQ (taken.loadFileAsString(), kKept) << name << ": the appearing file was replaced";
        EXPECT_FALSE (output.exists()) << name << ": the master stayed";
        for (const auto& other : {reportFor (output), resultFor (output), pictureFor (output)})
            EXPECT_TRUE (other == taken || ! other.exists()) << name << ": " << other.getFileName() << " stayed";
        expectNoHiddenFiles (folder, name);
    }
}

TEST_F (FilesBesideTheMaster, ADanglingLinkAtAnyOfTheThreeNamesIsRefused)
{
    const auto output = temp.file ("linked/song.wav");
    output.getParentDirectory().createDirectory();
    const auto nowhere = temp.file ("linked/nowhere");
    // With the picture asked for, its name is one of the delivery's too.
    for (const auto& link : {output, reportFor (output), resultFor (output), pictureFor (output)})
    {
        const auto name = link.getFileName().toStdString();
        ASSERT_EQ (::symlink (nowhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << name;
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output, "job.lock", true));
        EXPECT_EQ (outcome.exitCode, 1) << name;
        EXPECT_EQ (outcome.last()["message"].toString(), kDestinationMessage) << name;
        EXPECT_EQ (outcome.last()["detail"].toString(), link.getFullPathName() + " already exists") << name;
        EXPECT_FALSE (occupied (nowhere)) << name << ": something was written through the link";
        EXPECT_TRUE (occupied (link)) << name << ": the link was removed";
        for (const auto& other : {output, reportFor (output), resultFor (output), pictureFor (output)})
            EXPECT_TRUE (other == link || ! occupied (other)) << name << ": " << other.getFileName();
        ASSERT_EQ (::unlink (link.getFullPathName().toRawUTF8()), 0);
    }
}

TEST_F (FilesBesideTheMaster, TwoJobsRacingForOneResultFileDeliverOneWholeMaster)
{
    // Two jobs with their own locks master the same song to song.wav and
    // song.mp3 at once; both want song.json. One delivers, and song.json
    // describes its master; the other leaves nothing of its own.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round)
    {
        const auto folder = temp.file ("race-" + juce::String (round));
        // Different masters and reports, but resultFor maps both to the same song.json.
        const juce::File outputs[] = {folder.getChildFile ("song.wav"), folder.getChildFile ("song.mp3")};
        ProcessRunner::Outcome outcomes[2];
        std::thread jobs[2];
        for (int j = 0; j < 2; ++j)
        {
            // Each job gets its own folder for runRequest, since the two calls run at the same
            // time.
            const auto requests = temp.file ("requests-" + juce::String (round) + "-" + juce::String (j));
            requests.createDirectory();
            const auto job = request (outputs[j], "job-" + juce::String (j) + ".lock");
            // The loop's locals end before the thread does, so j, requests and job are captured by
            // value. Only outcomes is shared, and each thread writes just its own element.
            jobs[j] = std::thread ([&outcomes, j, requests, job]
                                   { outcomes[j] = ProcessRunner::runRequest (requests, job); });
        }
        // Both joins come before outcomes is read. No fatal assertion may stand between start and
        // join, because destroying a joinable std::thread terminates the process.
        for (auto& job : jobs)
            job.join();

        const auto name = "round " + std::to_string (round);
        // If both jobs fail, winner is 1 and the assertion on its status fails; if both succeed,
        // winner is 0 and the check on the loser fails.
        const int winner = outcomes[0].exitCode == 0 ? 0 : 1;
        const int loser = 1 - winner;
        ASSERT_EQ (outcomes[winner].exitCode, 0) << name << "\n" << outcomes[winner].lines.joinIntoString ("\n");
        EXPECT_EQ (outcomes[loser].exitCode, 1) << name << "\n" << outcomes[loser].lines.joinIntoString ("\n");
        const auto message = outcomes[loser].last()["message"].toString();
        // A job can lose in two ways: it finds song.json already there when it checks its
        // destination, or the file appears while it renders.
        EXPECT_TRUE (message == kSessionReportNotSaved || message == kDestinationMessage) << name << ": " << message;

        juce::var written;
        ASSERT_TRUE (juce::JSON::parse (resultFor (outputs[0]).loadFileAsString(), written).wasOk()) << name;
        // Guards against a mix in which one job's result file stands beside the other job's
        // master.
        EXPECT_EQ (written["output"].toString(), outputs[winner].getFullPathName()) << name;
        EXPECT_TRUE (outputs[winner].existsAsFile()) << name;
        EXPECT_TRUE (reportFor (outputs[winner]).existsAsFile()) << name;
        EXPECT_FALSE (outputs[loser].exists()) << name << ": the losing job's master stayed";
        EXPECT_FALSE (reportFor (outputs[loser]).exists()) << name << ": the losing job's report stayed";
        expectNoHiddenFiles (folder, name);
    }
}

TEST_F (FilesBesideTheMaster, AStopAroundThePlacementsLeavesAllThreeFilesOrNone)
{
    // SIGTERM at staggered moments from the first line of the verification
    // on, while the delivered file is measured and the three files are placed:
    // each job either completes (all three files, a result line, status 0) or
    // leaves none of them. The first stops come before any placement.
    constexpr int kTrials = 16;
    constexpr int kStepMicroseconds = 2500;
    int completed = 0, stopped = 0;
    for (int k = 0; k < kTrials; ++k)
    {
        const auto folder = temp.file ("stopped-" + juce::String (k));
        const auto output = folder.getChildFile (k % 2 == 0 ? "song.wav" : "song.mp3");
        const bool picture = k % 4 >= 2; // every other pair with the picture, placed after the report
        const auto name = "stop " + std::to_string (k);
        bool signalled = false;
        const auto outcome =
            ProcessRunner::runRequest (temp.get(), request (output, "job.lock", picture),
                                       [k, &signalled] (const juce::String& line, int pid)
                                       {
                                           if (line.contains ("Verifying the delivered audio") && ! signalled)
                                           {
                                               signalled = true;
                                               ::usleep (static_cast<useconds_t> (k * kStepMicroseconds));
                                               ::kill (pid, SIGTERM);
                                           }
                                       });
        ASSERT_EQ (outcome.signal, 0) << name;
        const bool whole = outcome.exitCode == 0;
        if (whole)
            EXPECT_EQ (outcome.last()["event"].toString(), "result") << name;
        else
        {
            EXPECT_EQ (outcome.exitCode, 130) << name << "\n" << outcome.lines.joinIntoString ("\n");
            EXPECT_EQ (outcome.last()["message"].toString(), "Export canceled. No partial files were kept.") << name;
        }
        for (const auto& file : {output, reportFor (output), resultFor (output)})
            EXPECT_EQ (file.existsAsFile(), whole) << name << ": " << file.getFileName();
        EXPECT_EQ (pictureFor (output).existsAsFile(), whole && picture) << name << ": the picture";
        expectNoHiddenFiles (folder, name);
        (whole ? completed : stopped) += 1;
    }
    EXPECT_GE (stopped, 1) << "no stop came before the result file was placed";
    std::cout << completed << " of " << kTrials << " jobs completed, " << stopped << " left nothing\n";
}
