// The real binary under an address-space limit (as `ulimit -v` sets): whatever
// the limit, a job either does its work or ends with the memory message, never
// another message or a crash, and leaves nothing behind.
#include "JobRequests.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
const juce::String kOutOfMemory = "The job ran out of memory; nothing was written.";
constexpr double kRate = 44100.0;
constexpr int kFrames = 44100 * 2;
constexpr long long kMiB = 1024 * 1024;
/** From a limit that leaves the program little more than its own libraries
    (below some 28 MiB, with the text layout libraries the picture is set
    with, the system's loader cannot start it at all) to one that leaves
    every job room. */
constexpr long long kLimitsMiB[] = {32, 48, 80, 112, 144, 176, 208, 240, 288, 384, 1024};

class MemoryLimit : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File source = temp.file ("song.wav");
    juce::File encodedSource = temp.file ("song.mp3");
    juce::File lock = temp.file ("job.lock");
    juce::File outputs = temp.file ("out");

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory: no address-space limit fits it";
#endif
        auto song = lathewise::test::makeWhiteNoise (2, kFrames, 0.1, 9);
        const auto tone = lathewise::test::makeSine (2, kFrames, kRate, 147.0, 0.2);
        for (int ch = 0; ch < 2; ++ch)
            song.addFrom (ch, 0, tone, ch, 0, kFrames);
        ASSERT_TRUE (lathewise::test::writeWav (source, song, kRate, 16));
        // The compressed source is the engine's own MP3 delivery of the song.
        const auto encoded = ProcessRunner::runRequest (temp.get(), request ("render", source, encodedSource));
        ASSERT_EQ (encoded.exitCode, 0) << encoded.lines.joinIntoString ("\n");
        ASSERT_TRUE (outputs.createDirectory());
    }

    juce::var request (const char* command, const juce::File& input, const juce::File& output = {}) const
    {
        return lathewise::test::jobRequest (command, lock, input, output);
    }

    bool lockIsFree() const
    {
        return lathewise::test::lockIsFree (lock);
    }
};
} // namespace

TEST_F (MemoryLimit, EveryJobSucceedsOrSaysItRanOutOfMemory)
{
    struct Case
    {
        const char* name;
        const char* command;
        bool encodedInput;
        const char* extension; // of the render's output; none for an analysis
        bool picture = false;  // drawn with Cairo, beside the output or at its own path
    };
    const Case cases[] = {
        {"analyze a WAV", "analyze", false, nullptr},
        {"analyze an MP3", "analyze", true, nullptr},
        {"render to WAV", "render", false, ".wav"},
        {"render to MP3", "render", false, ".mp3"},
        {"analyze a WAV with its picture", "analyze", false, nullptr, true},
        {"render to WAV with its picture", "render", false, ".wav", true},
    };
    for (const auto& c : cases)
    {
        int outOfMemory = 0, succeeded = 0;
        for (const auto limitMiB : kLimitsMiB)
        {
            const auto name = std::string (c.name) + " within " + std::to_string (limitMiB) + " MiB";
            const auto output =
                c.extension != nullptr
                    ? outputs.getChildFile (juce::String (c.extension + 1) + "-" + juce::String (limitMiB)
                                            + (c.picture ? "-pictured" : "") + c.extension)
                    : juce::File();
            ProcessRunner::Options options;
            options.addressSpaceLimitBytes = limitMiB * kMiB;
            auto job = request (c.command, c.encodedInput ? encodedSource : source, output);
            const auto picture = c.extension != nullptr
                                     ? juce::File (output.getFullPathName() + ".svg")
                                     : outputs.getChildFile ("analysis-" + juce::String (limitMiB) + ".svg");
            if (c.picture)
            {
                job.getDynamicObject()->setProperty ("picture", true);
                if (c.extension == nullptr)
                    job.getDynamicObject()->setProperty ("picturePath", picture.getFullPathName());
            }
            const auto outcome = ProcessRunner::runRequest (temp.get(), job, {}, options);

            ASSERT_EQ (outcome.signal, 0) << name << ": the program died of a signal";
            ASSERT_GT (outcome.lines.size(), 0) << name << ": exit status " << outcome.exitCode;
            const auto last = outcome.last();
            if (outcome.exitCode == 0)
            {
                ++succeeded;
                EXPECT_EQ (last["event"].toString(), "result") << name;
                if (c.extension != nullptr)
                {
                    EXPECT_TRUE (output.existsAsFile()) << name;
                }
                EXPECT_EQ (picture.existsAsFile(), c.picture) << name;
            }
            else
            {
                ++outOfMemory;
                EXPECT_EQ (outcome.exitCode, 1) << name;
                EXPECT_EQ (last["event"].toString(), "error") << name;
                EXPECT_EQ (last["message"].toString(), kOutOfMemory) << name << "\n"
                                                                     << outcome.lines.joinIntoString ("\n");
                if (c.extension != nullptr)
                {
                    EXPECT_FALSE (output.exists()) << name;
                    EXPECT_FALSE (output.withFileExtension (".json").exists()) << name;
                    EXPECT_FALSE (juce::File (output.getFullPathName() + ".txt").exists()) << name;
                }
                EXPECT_FALSE (picture.exists()) << name;
            }
            EXPECT_TRUE (hiddenFilesBelow (outputs).isEmpty())
                << name << ": " << hiddenFilesBelow (outputs).joinIntoString (", ");
            EXPECT_TRUE (lockIsFree()) << name;
        }
        // The table spans both ends: too little room for anything, and enough for all.
        EXPECT_GT (outOfMemory, 0) << c.name;
        EXPECT_GT (succeeded, 0) << c.name;
    }
}
