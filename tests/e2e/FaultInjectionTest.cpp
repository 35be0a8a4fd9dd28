// Faults injected into real renders of the real binary: SIGTERM and SIGINT at
// points spread over the whole run, a file-size limit, a full filesystem and a
// host that closes the program's standard output. Whatever happens, the
// destination either does not exist or holds the complete master (the same
// audio an undisturbed run delivers), no hidden temporary file remains, and the
// last line and the exit status agree.
#include "BufferComparison.h"
#include "JobRequests.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "SmallVolume.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cerrno>

using lathewise::test::hiddenFilesBelow;
using lathewise::test::ProcessRunner;
using lathewise::test::sameSamples;
using lathewise::test::SmallVolume;
using lathewise::test::TempFolder;

namespace
{
constexpr double kRate = 44100.0;
constexpr int kFrames = 44100;
constexpr int kBytesPerFrame = 2 * 3; // delivered: stereo, 24-bit
constexpr int kSignalPoints = 20;

const juce::String kCancelledAfterLoad = "Cancelled. Your source and previous masters are unchanged.";
const juce::String kExportCancelled = "Export canceled. No partial files were kept.";
const juce::String kIncompleteWrite = "The master could not be written completely.";
const juce::String kReportNotSaved =
    "The master and its verification report could not be saved completely. No partial files were kept.";
const juce::String kSessionReportNotSaved =
    "The master and its session report could not be saved completely. No partial files were kept.";

constexpr juce::int64 kPage = 4096;
constexpr juce::int64 kVolumeBytes = 1 << 20;

juce::uint32 littleEndian32 (const juce::MemoryBlock& bytes, size_t at)
{
    const auto* b = static_cast<const juce::uint8*> (bytes.getData()) + at;
    return static_cast<juce::uint32> (b[0]) | (static_cast<juce::uint32> (b[1]) << 8)
           | (static_cast<juce::uint32> (b[2]) << 16) | (static_cast<juce::uint32> (b[3]) << 24);
}

/** Walks the RIFF chunks: the container accounts for every byte of the file and
    holds one data chunk of exactly the expected frames. Empty when whole. */
juce::String containerProblem (const juce::File& file, juce::int64 frames)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return "shorter than a RIFF header";
    if (std::memcmp (bytes.getData(), "RIFF", 4) != 0
        || std::memcmp (static_cast<const char*> (bytes.getData()) + 8, "WAVE", 4) != 0)
        return "not a RIFF WAVE file";
    if (littleEndian32 (bytes, 4) + 8u != bytes.getSize())
        return "the RIFF size does not match the file size";

    size_t at = 12;
    int dataChunks = 0;
    while (at + 8 <= bytes.getSize())
    {
        const auto size = littleEndian32 (bytes, at + 4);
        const auto body = at + 8;
        if (body + size > bytes.getSize())
            return "a chunk runs past the end of the file";
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + at, "data", 4) == 0)
        {
            ++dataChunks;
            if (size != static_cast<juce::uint64> (frames * kBytesPerFrame))
                return "the data chunk holds " + juce::String (size) + " bytes";
        }
        at = body + size + (size & 1u);
    }
    if (at != bytes.getSize())
        return "bytes after the last chunk";
    return dataChunks == 1 ? juce::String() : "not exactly one data chunk";
}

juce::AudioBuffer<float> decode (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr || reader->numChannels != 2 || reader->bitsPerSample != 24 || reader->sampleRate != kRate)
        return {};
    juce::AudioBuffer<float> audio (2, static_cast<int> (reader->lengthInSamples));
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return {};
    return audio;
}

class FaultInjection : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File source = temp.file ("song.wav");
    juce::File lock = temp.file ("job.lock");

    /** The master of an undisturbed run: what every delivered file must hold. */
    static inline juce::AudioBuffer<float> reference;
    static inline juce::int64 referenceBytes = 0;
    static inline int referenceLines = 0;
    /** The undisturbed MP3 delivery, byte for byte (the encoder is deterministic). */
    static inline juce::MemoryBlock referenceMp3;

    void SetUp() override
    {
        auto song = lathewise::test::makeWhiteNoise (2, kFrames, 0.1, 3);
        const auto tone = lathewise::test::makeSine (2, kFrames, kRate, 110.0, 0.2);
        for (int ch = 0; ch < 2; ++ch)
            song.addFrom (ch, 0, tone, ch, 0, kFrames);
        ASSERT_TRUE (lathewise::test::writeWav (source, song, kRate, 16));

        if (reference.getNumSamples() == 0)
        {
            const auto output = temp.file ("reference.wav");
            const auto outcome = ProcessRunner::runRequest (temp.get(), request (output));
            ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
            ASSERT_EQ (containerProblem (output, kFrames), "");
            reference = decode (output);
            referenceBytes = output.getSize();
            referenceLines = outcome.lines.size();
            ASSERT_EQ (reference.getNumSamples(), kFrames);

            const auto mp3 = temp.file ("reference-encoded.mp3");
            const auto encoded = ProcessRunner::runRequest (temp.get(), request (mp3));
            ASSERT_EQ (encoded.exitCode, 0) << encoded.lines.joinIntoString ("\n");
            ASSERT_TRUE (mp3.loadFileAsData (referenceMp3));
        }
    }

    juce::var request (const juce::File& output) const
    {
        return lathewise::test::matchedRenderRequest (lock, source, output);
    }

    /** What the run left: the audio is absent or the complete master, the
        report and the result file exactly as expected, nothing hidden. */
    static void expectLeft (const juce::File& output, bool audio, bool report, bool json, const std::string& name)
    {
        EXPECT_EQ (output.existsAsFile(), audio) << name;
        EXPECT_EQ (juce::File (output.getFullPathName() + ".txt").existsAsFile(), report) << name;
        EXPECT_EQ (output.withFileExtension (".json").existsAsFile(), json) << name;
        EXPECT_TRUE (hiddenFilesBelow (output.getParentDirectory()).isEmpty())
            << name << ": " << hiddenFilesBelow (output.getParentDirectory()).joinIntoString (", ");
        if (audio && output.hasFileExtension (".mp3"))
        {
            juce::MemoryBlock bytes;
            EXPECT_TRUE (output.loadFileAsData (bytes) && bytes == referenceMp3) << name << ": not the undisturbed MP3";
        }
        else if (audio)
        {
            EXPECT_EQ (containerProblem (output, kFrames), "") << name;
            EXPECT_TRUE (reference.getNumSamples() > 0 && sameSamples (decode (output), reference))
                << name << ": not the undisturbed master";
        }
    }
};
} // namespace

TEST_F (FaultInjection, SignalsAtPointsSpreadOverTheWholeRender)
{
    // Points spread evenly over the lines of an undisturbed run, from "Reading
    // audio" to the result line; SIGTERM and SIGINT alternate.
    ASSERT_GT (referenceLines, kSignalPoints);
    int stoppedDuringExport = 0, normalResults = 0;
    for (int k = 0; k < kSignalPoints; ++k)
    {
        const int atLine = k * (referenceLines - 1) / (kSignalPoints - 1);
        const int signal = k % 2 == 0 ? SIGTERM : SIGINT;
        const auto name = "signal " + std::to_string (signal) + " at line " + std::to_string (atLine);
        const auto output = temp.file ("stopped-" + juce::String (k) + ".wav");

        int seen = 0;
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output),
                                                        [&seen, atLine, signal] (const juce::String&, int pid)
                                                        {
                                                            if (seen++ == atLine)
                                                                ::kill (pid, signal);
                                                        });

        ASSERT_EQ (outcome.signal, 0) << name << ": the program died of a signal";
        const auto last = outcome.last();
        const auto message = last["message"].toString();
        if (outcome.exitCode == 0)
        {
            ++normalResults;
            EXPECT_EQ (last["event"].toString(), "result") << name;
            expectLeft (output, true, true, true, name);
            continue;
        }
        ASSERT_EQ (outcome.exitCode, 130) << name << "\n" << outcome.lines.joinIntoString ("\n");
        EXPECT_EQ (last["event"].toString(), "cancelled") << name;
        // Until the result file is placed a cancel takes back the master and
        // its report; after it the job completes.
        if (message == kExportCancelled || message == kCancelledAfterLoad)
            expectLeft (output, false, false, false, name);
        else
            ADD_FAILURE() << name << ": unexpected message " << message;
        stoppedDuringExport += message == kExportCancelled ? 1 : 0;
    }
    // Most points fall inside the export; the last one comes too late to stop it.
    EXPECT_GE (stoppedDuringExport, kSignalPoints / 2);
    EXPECT_GE (normalResults, 1);
}

TEST_F (FaultInjection, FileSizeLimitNeverLeavesATruncatedMaster)
{
    struct Case
    {
        const char* name;
        juce::int64 limitBytes;
    };
    const Case cases[] = {
        {"no byte may be written", 0},
        {"room for the header only", 4096},
        {"half the master", referenceBytes / 2},
        {"all but the last byte", referenceBytes - 1},
    };
    for (const auto& c : cases)
    {
        const auto output = temp.file (juce::String ("limited ") + c.name + ".wav");
        ProcessRunner::Options options;
        options.fileSizeLimitBytes = c.limitBytes;
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output), {}, options);
        ASSERT_EQ (outcome.signal, 0) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        EXPECT_EQ (outcome.last()["event"].toString(), "error") << c.name;
        EXPECT_EQ (outcome.last()["message"].toString(), kIncompleteWrite) << c.name;
        expectLeft (output, false, false, false, c.name);
    }

    // A limit the master fits in exactly: delivered as usual.
    const auto output = temp.file ("fits.wav");
    ProcessRunner::Options options;
    options.fileSizeLimitBytes = referenceBytes;
    const auto outcome = ProcessRunner::runRequest (temp.get(), request (output), {}, options);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    expectLeft (output, true, true, true, "a limit the master fits in");
}

TEST_F (FaultInjection, FullFilesystemNeverLeavesATruncatedMaster)
{
    const auto volume = temp.file ("volume");
    const SmallVolume mounted (volume, kVolumeBytes);
    if (! mounted.isMounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << mounted.whyNot();

    // The same cases for a WAV and for an MP3 delivery.
    for (const auto& [extension, masterBytes] :
         {std::pair{".wav", referenceBytes}, std::pair{".mp3", static_cast<juce::int64> (referenceMp3.getSize())}})
    {
        const juce::int64 masterPages = (masterBytes + kPage - 1) / kPage;
        struct Case
        {
            const char* name;
            juce::int64 freeBytes;
            const juce::String& message;
        };
        const Case cases[] = {
            {"16 KiB free", 4 * kPage, kIncompleteWrite},
            {"room for half the master", masterPages / 2 * kPage, kIncompleteWrite},
            {"room for the master but not its report", masterPages * kPage, kReportNotSaved},
            {"room for master and report but not the result file", (masterPages + 1) * kPage, kSessionReportNotSaved},
        };
        for (const auto& c : cases)
        {
            const auto name = std::string (c.name) + ", " + extension;
            // The filler takes everything but the free space the case asks for.
            const auto folder = volume.getChildFile (juce::String (c.name).replaceCharacter (' ', '-'));
            folder.createDirectory();
            ASSERT_TRUE (mounted.leaveFree (c.freeBytes)) << name;

            const auto output = folder.getChildFile (juce::String ("master") + extension);
            const auto outcome = ProcessRunner::runRequest (temp.get(), request (output));
            ASSERT_EQ (outcome.signal, 0) << name;
            EXPECT_EQ (outcome.exitCode, 1) << name << "\n" << outcome.lines.joinIntoString ("\n");
            EXPECT_EQ (outcome.last()["message"].toString(), c.message) << name;
            // The three files are one delivery: a full disk at any of them
            // leaves none.
            expectLeft (output, false, false, false, name);
            folder.deleteRecursively();
        }
    }
}

TEST_F (FaultInjection, HostClosingStandardOutputDoesNotStopTheJob)
{
    // Writing to a closed pipe fails quietly (SIGPIPE is ignored): the job
    // completes and delivers as usual; only the lines are lost.
    struct Case
    {
        const char* name;
        int closeAfterLines;
        bool startClosed;
        int signalAtClose;
    };
    const Case cases[] = {
        {"closed after the first line", 1, false, 0},
        {"closed half-way", referenceLines / 2, false, 0},
        {"closed before the result line", referenceLines - 1, false, 0},
        {"started with input and output closed", -1, true, 0},
        {"closed half-way and stopped", referenceLines / 2, false, SIGTERM},
    };
    for (const auto& c : cases)
    {
        const auto output = temp.file (juce::String (c.name) + ".wav");
        ProcessRunner::Options options;
        options.closeOutputAfterLines = c.closeAfterLines;
        options.startWithStandardStreamsClosed = c.startClosed;
        int seen = 0;
        const auto outcome = ProcessRunner::runRequest (
            temp.get(), request (output),
            [&seen, &c] (const juce::String&, int pid)
            {
                if (++seen == c.closeAfterLines && c.signalAtClose != 0)
                    ::kill (pid, c.signalAtClose);
            },
            options);
        ASSERT_EQ (outcome.signal, 0) << c.name << ": the program died of a signal";
        if (c.signalAtClose != 0)
        {
            EXPECT_EQ (outcome.exitCode, 130) << c.name;
            expectLeft (output, false, false, false, c.name);
        }
        else
        {
            EXPECT_EQ (outcome.exitCode, 0) << c.name;
            expectLeft (output, true, true, true, c.name);
        }
        // The lock file is never written, even when descriptor 1 was free at start.
        EXPECT_EQ (lock.getSize(), 0) << c.name;
    }
}

TEST_F (FaultInjection, EncodedDeliveryKeepsTheSameRules)
{
    // An MP3 delivery under the faults above: stopped at points spread over
    // the run, a file-size limit, and an existing destination.
    constexpr int kPoints = 8;
    for (int k = 0; k < kPoints; ++k)
    {
        const int atLine = k * (referenceLines - 1) / (kPoints - 1);
        const auto name = "SIGTERM at line " + std::to_string (atLine);
        const auto output = temp.file ("stopped-" + juce::String (k) + ".mp3");
        int seen = 0;
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output),
                                                        [&seen, atLine] (const juce::String&, int pid)
                                                        {
                                                            if (seen++ == atLine)
                                                                ::kill (pid, SIGTERM);
                                                        });
        ASSERT_EQ (outcome.signal, 0) << name << ": the program died of a signal";
        const auto message = outcome.last()["message"].toString();
        if (outcome.exitCode == 0)
            expectLeft (output, true, true, true, name);
        else
            expectLeft (output, false, false, false, name + ": " + message.toStdString());
    }

    const auto bytes = static_cast<juce::int64> (referenceMp3.getSize());
    struct Case
    {
        const char* name;
        juce::int64 limitBytes;
    };
    const Case cases[] = {
        {"no byte may be written", 0},
        {"room for the tags only", 512},
        {"half the master", bytes / 2},
        {"all but the last byte", bytes - 1},
    };
    for (const auto& c : cases)
    {
        const auto output = temp.file (juce::String ("limited ") + c.name + ".mp3");
        ProcessRunner::Options options;
        options.fileSizeLimitBytes = c.limitBytes;
        const auto outcome = ProcessRunner::runRequest (temp.get(), request (output), {}, options);
        ASSERT_EQ (outcome.signal, 0) << c.name;
        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        EXPECT_EQ (outcome.last()["message"].toString(), kIncompleteWrite) << c.name;
        expectLeft (output, false, false, false, c.name);
    }

    const auto fits = temp.file ("fits.mp3");
    ProcessRunner::Options options;
    options.fileSizeLimitBytes = bytes;
    const auto outcome = ProcessRunner::runRequest (temp.get(), request (fits), {}, options);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    expectLeft (fits, true, true, true, "a limit the MP3 fits in");

    // The destination exists now: refused, and left as it is.
    const auto again = ProcessRunner::runRequest (temp.get(), request (fits));
    EXPECT_EQ (again.exitCode, 1);
    EXPECT_EQ (again.last()["message"].toString(), "Use a new WAV destination; existing music is never overwritten.");
    expectLeft (fits, true, true, true, "an existing MP3 destination");
}

namespace
{
/** A run of three deliveries in folder: an MP3, an M4A and, third and
    largest, the 24-bit WAV. */
juce::var threeDeliveries (const juce::var& matchedRequest, const juce::File& folder)
{
    juce::Array<juce::var> list;
    for (const auto* name : {"first.mp3", "second.m4a", "third.wav"})
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("output", folder.getChildFile (name).getFullPathName());
        list.add (juce::var (entry));
    }
    auto request = matchedRequest.clone();
    request.getDynamicObject()->removeProperty ("output");
    request.getDynamicObject()->setProperty ("deliveries", list);
    return request;
}

/** The files of a three-delivery run in folder that exist, and the hidden ones below it. */
juce::StringArray runFilesIn (const juce::File& folder)
{
    juce::StringArray found;
    for (const auto* name :
         {"first.mp3", "second.m4a", "third.wav", "first.mp3.txt", "second.m4a.txt", "third.wav.txt", "first.json"})
        if (folder.getChildFile (name).exists())
            found.add (name);
    found.addArray (hiddenFilesBelow (folder));
    return found;
}

const juce::StringArray kWholeRun{"first.mp3",      "second.m4a",    "third.wav", "first.mp3.txt",
                                  "second.m4a.txt", "third.wav.txt", "first.json"};
} // namespace

TEST_F (FaultInjection, ARunOfSeveralDeliveriesIsWholeOrAbsentWhateverStopsIt)
{
    // An undisturbed run: its lines and the sizes of the two encoded files.
    const auto whole = temp.file ("whole");
    const auto undisturbed = ProcessRunner::runRequest (temp.get(), threeDeliveries (request ({}), whole));
    ASSERT_EQ (undisturbed.exitCode, 0) << undisturbed.lines.joinIntoString ("\n");
    ASSERT_EQ (runFilesIn (whole), kWholeRun);
    const auto encodedBytes = whole.getChildFile ("first.mp3").getSize() + whole.getChildFile ("second.m4a").getSize();

    // Stopped at points spread over the run.
    constexpr int kPoints = 8;
    for (int k = 0; k < kPoints; ++k)
    {
        const int atLine = k * (undisturbed.lines.size() - 1) / (kPoints - 1);
        const auto name = "SIGTERM at line " + std::to_string (atLine);
        const auto folder = temp.file ("stopped-" + juce::String (k));
        int seen = 0;
        const auto outcome = ProcessRunner::runRequest (temp.get(), threeDeliveries (request ({}), folder),
                                                        [&seen, atLine] (const juce::String&, int pid)
                                                        {
                                                            if (seen++ == atLine)
                                                                ::kill (pid, SIGTERM);
                                                        });
        ASSERT_EQ (outcome.signal, 0) << name;
        EXPECT_EQ (runFilesIn (folder), outcome.exitCode == 0 ? kWholeRun : juce::StringArray())
            << name << ": " << outcome.last()["message"].toString();
    }

    // A file-size limit the encoded deliveries fit in but half the third does not.
    const auto limited = temp.file ("limited");
    ProcessRunner::Options options;
    options.fileSizeLimitBytes = referenceBytes / 2;
    ASSERT_GT (options.fileSizeLimitBytes, whole.getChildFile ("first.mp3").getSize());
    ASSERT_GT (options.fileSizeLimitBytes, whole.getChildFile ("second.m4a").getSize());
    const auto outcome = ProcessRunner::runRequest (temp.get(), threeDeliveries (request ({}), limited), {}, options);
    ASSERT_EQ (outcome.signal, 0);
    EXPECT_EQ (outcome.exitCode, 1);
    EXPECT_EQ (outcome.last()["message"].toString(), kIncompleteWrite);
    EXPECT_TRUE (outcome.last()["detail"].toString().contains ("third.wav")) << outcome.last()["detail"].toString();
    EXPECT_EQ (runFilesIn (limited), juce::StringArray());

    // A full disk: room for the encoded deliveries and half the third.
    const auto volume = temp.file ("volume");
    const SmallVolume mounted (volume, kVolumeBytes);
    if (! mounted.isMounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << mounted.whyNot();
    const auto freeBytes = (encodedBytes / kPage + 2 + referenceBytes / 2 / kPage) * kPage;
    juce::MemoryBlock zeros (static_cast<size_t> (kVolumeBytes - freeBytes), true);
    ASSERT_TRUE (volume.getChildFile ("filler").replaceWithData (zeros.getData(), zeros.getSize()));
    const auto full = volume.getChildFile ("full");
    const auto onFullDisk = ProcessRunner::runRequest (temp.get(), threeDeliveries (request ({}), full));
    ASSERT_EQ (onFullDisk.signal, 0);
    EXPECT_EQ (onFullDisk.exitCode, 1) << onFullDisk.lines.joinIntoString ("\n");
    const auto message = onFullDisk.last()["message"].toString();
    EXPECT_TRUE (message == kIncompleteWrite || message == kReportNotSaved || message == kSessionReportNotSaved)
        << message;
    EXPECT_EQ (runFilesIn (full), juce::StringArray());
}
