// "analyze" and "smart" end to end: the real binary on synthesised songs.
#include "ProcessRunner.h"
#include "ProjectVersion.h"
#include "TestSignals.h"
#include "WavFixture.h"
#include "io/JsonWriter.h"
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>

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
    ASSERT_EQ (outcome.lines.size(), 3);
    EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio");
    EXPECT_EQ (outcome.line (1)["message"].toString(), "Listening to the full song");
    EXPECT_DOUBLE_EQ (static_cast<double> (outcome.line (1)["fraction"]), 0.15);

    const auto result = outcome.line (2);
    const char* keys[] = {"event",    "analysis",   "parameters", "message",
                          "duration", "sampleRate", "channels",   "version"};
    const auto& props = result.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);
    EXPECT_EQ (result["version"].toString(), lathewise::test::projectVersion());

    EXPECT_EQ (result["event"].toString(), "result");
    EXPECT_NEAR (static_cast<double> (result["analysis"]["lufs"]), -18.0, 0.1);
    EXPECT_NEAR (static_cast<double> (result["analysis"]["samplePeak"]), -18.0, 0.01);
    EXPECT_NEAR (static_cast<double> (result["analysis"]["truePeak"]), -18.0, 0.1);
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
    ASSERT_EQ (outcome.lines.size(), 3);
    EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
    EXPECT_EQ (outcome.last()["message"].toString(), "Cancelled. Your settings are unchanged.");
}
