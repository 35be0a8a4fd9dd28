// "analyze" and "smart" end to end: the real binary on synthesised songs.
#include "ProcessRunner.h"
#include "ProjectVersion.h"
#include "ReferenceLoudness.h"
#include "TestSignals.h"
#include "WavFixture.h"
#include "io/JsonWriter.h"
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <csignal>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
const juce::String kMeasured = "Source measured. Choose a style, or let Derar Uzaviv suggest a gentle starting point.";

class AnalyzeCommand : public ::testing::Test
{
protected:
    TempFolder temp;

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate = 44100.0)
    {
        const auto file = temp.file (name);
        EXPECT_TRUE (lathewise::test::writeWav (file, buffer, rate, 24));
        return file;
    }

    ProcessRunner::Outcome run (const juce::File& input, const char* command, const char* parameters = nullptr,
                                ProcessRunner::LineWatcher watcher = {})
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        o->setProperty ("input", input.getFullPathName());
        o->setProperty ("command", command);
        if (parameters != nullptr)
            o->setProperty ("parameters", juce::JSON::parse (juce::String (parameters)));
        return ProcessRunner::runRequest (temp.get(), juce::var (o), std::move (watcher));
    }

    // As the engine writes settings (15 decimals), so a value read back from a
    // line compares with the float it came from.
    static juce::String settingsText (const juce::var& settings)
    {
        return lathewise::JsonWriter::toString (settings, true);
    }
};

juce::AudioBuffer<float> noise (int channels, int frames, float amplitude)
{
    juce::Random random (7);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}
} // namespace

TEST_F (AnalyzeCommand, LinesKeysAndMeasurementOfAKnownSine)
{
    // A 997 Hz sine at -18 dBFS peak in both channels reads -18.0 LUFS: sine
    // power -3 dB, two channels +3 dB, and the K-weighting's +0.69 dB at 1 kHz
    // cancels the -0.691 offset (the published reference case, at another level).
    const auto song =
        write ("sine.wav", lathewise::test::makeSine (2, 44100 * 10, 44100.0, 997.0, std::pow (10.0, -18.0 / 20.0)));
    const auto outcome = run (song, "analyze", R"({"width":0.8})");
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    ASSERT_GE (outcome.lines.size(), 3);
    EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio");
    EXPECT_EQ (outcome.line (1)["message"].toString(), "Listening to the full song");
    EXPECT_DOUBLE_EQ (static_cast<double> (outcome.line (1)["fraction"]), 0.15);
    // The measurement's own lines follow those two fixed lines, rising, up to 0.96.
    for (int i = 2; i < outcome.lines.size() - 1; ++i)
    {
        EXPECT_EQ (outcome.line (i)["event"].toString(), "progress") << i;
        EXPECT_EQ (outcome.line (i)["message"].toString(), "Listening to the full song") << i;
        EXPECT_GT (static_cast<double> (outcome.line (i)["fraction"]),
                   static_cast<double> (outcome.line (i - 1)["fraction"]))
            << i;
        EXPECT_LE (static_cast<double> (outcome.line (i)["fraction"]), 0.96) << i;
    }

    const auto result = outcome.last();
    // "timeline" (the song over time) came in before "version", the last member still.
    const char* keys[] = {"event",      "analysis", "parameters", "message", "duration",
                          "sampleRate", "channels", "timeline",   "version"};
    const auto& props = result.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);
    EXPECT_EQ (result["version"].toString(), lathewise::test::projectVersion());

    EXPECT_EQ (result["event"].toString(), "result");
    EXPECT_NEAR (static_cast<double> (result["analysis"]["lufs"]), -18.0, 0.1);
    EXPECT_NEAR (static_cast<double> (result["analysis"]["samplePeak"]), -18.0, 0.01);
    EXPECT_NEAR (static_cast<double> (result["analysis"]["truePeak"]), -18.0, 0.1);
    const char* analysisKeys[] = {"lufs", "truePeak", "samplePeak", "sourceChannels"};
    const auto& analysisProps = result["analysis"].getDynamicObject()->getProperties();
    ASSERT_EQ (analysisProps.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (analysisProps.getName (i).toString(), analysisKeys[i]);
    EXPECT_EQ (static_cast<int> (result["analysis"]["sourceChannels"]), 2);
    EXPECT_EQ (result["message"].toString(), kMeasured);
    EXPECT_DOUBLE_EQ (static_cast<double> (result["duration"]), 10.0);
    EXPECT_DOUBLE_EQ (static_cast<double> (result["sampleRate"]), 44100.0);
    EXPECT_EQ (static_cast<int> (result["channels"]), 2);
    EXPECT_EQ (static_cast<double> (result["parameters"]["width"]), static_cast<double> (0.8f))
        << "float widened to double";
    EXPECT_DOUBLE_EQ (static_cast<double> (result["parameters"]["targetLufs"]), -14.0) << "defaults fill missing keys";
}

TEST_F (AnalyzeCommand, MonoSourceReportsTwoChannelsAndItsDuration)
{
    const auto song = write ("mono.wav", lathewise::test::makeSine (1, 44100 * 50, 44100.0, 440.0, 0.1));
    const auto result = run (song, "analyze").last();
    EXPECT_DOUBLE_EQ (static_cast<double> (result["duration"]), 50.0);
    EXPECT_EQ (static_cast<int> (result["channels"]), 2);
    EXPECT_EQ (static_cast<int> (result["analysis"]["sourceChannels"]), 1) << "the file's own channels";
    lathewise::ParameterState defaults;
    EXPECT_EQ (settingsText (result["parameters"]), settingsText (defaults.toVar()));
}

TEST_F (AnalyzeCommand, SmartDecisions)
{
    lathewise::ParameterState defaults;
    const auto request = R"({"width":0.7,"fadeInSec":2})";
    lathewise::ParameterState requested;
    requested.fromVar (juce::JSON::parse (juce::String (request)));

    {
        const auto result = run (write ("loud.wav", noise (2, 44100 * 5, 0.95f)), "smart", request).last();
        EXPECT_EQ (
            result["message"].toString(),
            "This source is already loud and dense. Derar Uzaviv avoided adding more processing; fine-tune if needed.");
        auto neutral = defaults;
        neutral.useTruePeak = false;
        EXPECT_EQ (settingsText (result["parameters"]), settingsText (neutral.toVar()));
    }
    {
        juce::AudioBuffer<float> silence (2, 44100 * 3);
        silence.clear();
        const auto result = run (write ("silence.wav", silence), "smart", request).last();
        EXPECT_EQ (result["message"].toString(),
                   "Not enough measurable audio for Derar Uzaviv. Your settings are unchanged.");
        EXPECT_EQ (settingsText (result["parameters"]), settingsText (requested.toVar()));
        EXPECT_DOUBLE_EQ (static_cast<double> (result["analysis"]["lufs"]), -70.0);
        EXPECT_DOUBLE_EQ (static_cast<double> (result["analysis"]["truePeak"]), -100.0);
    }
    {
        const auto song = write (
            "moderate.wav", lathewise::test::makeSine (2, 44100 * 10, 44100.0, 997.0, std::pow (10.0, -18.0 / 20.0)));
        const auto result = run (song, "smart", request).last();
        EXPECT_EQ (result["message"].toString(), "Derar Uzaviv applied a gentle starting point. Compare Before/After; "
                                                 "export uses measured loudness matching.");
        const auto params = result["parameters"];
        EXPECT_TRUE (static_cast<bool> (params["normalizeActive"]));
        EXPECT_EQ (static_cast<int> (params["finalCharacter"]), 1) << "the starting point uses the console character";
        // Target -14 from a -18 LUFS sine whose peak sits 17 dB under the ceiling:
        // the gain that reaches the target (+4 dB) is the smaller bound.
        EXPECT_NEAR (static_cast<double> (params["normalizeGainDb"]), 4.0, 0.1);
        EXPECT_DOUBLE_EQ (static_cast<double> (params["fadeInSec"]), 2.0) << "the starting point keeps the fades";
        EXPECT_EQ (result["version"].toString(), lathewise::test::projectVersion());
    }
}

TEST_F (AnalyzeCommand, InterruptDuringMeasurementIsCancelled)
{
    const auto song = write ("long.wav", noise (2, 44100 * 240, 0.3f));
    const auto outcome = run (song, "analyze", nullptr,
                              [] (const juce::String& line, int pid)
                              {
                                  if (line.contains ("Listening to the full song"))
                                      ::kill (pid, SIGINT);
                              });
    EXPECT_EQ (outcome.exitCode, 130);
    ASSERT_GE (outcome.lines.size(), 3);
    for (int i = 0; i < outcome.lines.size() - 1; ++i)
        EXPECT_EQ (outcome.line (i)["event"].toString(), "progress") << i;
    EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
    EXPECT_EQ (outcome.last()["message"].toString(), "Cancelled. Your settings are unchanged.");
}

TEST_F (AnalyzeCommand, AMonoSourceReadsAsTwoChannelsThreeLuAboveAMonoMeasurement)
{
    // The chain always runs two channels, so a mono file is measured as
    // dual-mono: 10 log10 2 = 3.01 LU above libebur128's one-channel reading of
    // the same samples, and equal to its reading of them as left and right.
    constexpr double kRate = 48000.0;
    const auto mono = noise (1, static_cast<int> (kRate) * 20, 0.25f);
    const auto result = run (write ("mono.wav", mono, kRate), "analyze").last();
    ASSERT_EQ (result["event"].toString(), "result");
    EXPECT_EQ (static_cast<int> (result["analysis"]["sourceChannels"]), 1);

    // The 24-bit file's rounding moves the readings by far less than 0.001 LU.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (
        ebur128_init (1, static_cast<unsigned long> (kRate), EBUR128_MODE_I),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    ASSERT_NE (state, nullptr);
    ebur128_add_frames_float (state.get(), mono.getReadPointer (0), static_cast<size_t> (mono.getNumSamples()));
    double monoLufs = 0.0;
    ebur128_loudness_global (state.get(), &monoLufs);

    const auto lufs = static_cast<double> (result["analysis"]["lufs"]);
    EXPECT_NEAR (lufs - monoLufs, 10.0 * std::log10 (2.0), 0.02);
    EXPECT_NEAR (lufs, lathewise::test::measureWithLibebur128 (mono, kRate).integratedLufs, 0.02);
}

TEST_F (AnalyzeCommand, MeasurementLinesCoverTheSongInSmallRisingSteps)
{
    // Three minutes: the measurement's lines come every 2.5 % of the song
    // (0.81 x 0.025 of the bar between 0.15 and 0.96) as the two meters move
    // on; a busy machine can run one meter's thread for tens of milliseconds
    // while the other waits, so here only much larger steps count as a fault.
    // They rise and reach the end of the song below the result; "smart"
    // relays the same way.
    const auto song = write ("long.wav", noise (2, 44100 * 180, 0.3f));
    for (const char* command : {"analyze", "smart"})
    {
        const auto outcome = run (song, command);
        ASSERT_EQ (outcome.exitCode, 0) << command;
        // After the fixed line at 0.15 (a slow load may add "Reading
        // audio" lines before it).
        int first = 1;
        while (first < outcome.lines.size() && static_cast<double> (outcome.line (first)["fraction"]) != 0.15)
            ++first;
        double last = 0.15;
        std::vector<double> steps;
        for (int i = first + 1; i < outcome.lines.size() - 1; ++i)
        {
            const auto line = outcome.line (i);
            ASSERT_EQ (line["message"].toString(), "Listening to the full song") << command << " line " << i;
            const auto fraction = static_cast<double> (line["fraction"]);
            EXPECT_GT (fraction, last) << command << " line " << i;
            steps.push_back (fraction - last);
            last = fraction;
        }
        ASSERT_GE (steps.size(), 12u) << command;
        EXPECT_LE (*std::max_element (steps.begin(), steps.end()), 0.81 * 0.25) << command << ": the largest step";
        EXPECT_LE (last, 0.96) << command;
        EXPECT_GE (last, 0.96 - 0.81 * 0.05) << command << ": the lines reach the end of the song";
        EXPECT_EQ (outcome.last()["event"].toString(), "result") << command;
    }
}
