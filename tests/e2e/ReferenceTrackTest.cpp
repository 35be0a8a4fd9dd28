// A reference track end to end: "analyze" reports the song against it, "smart"
// suggests settings toward it, "render" measures the master against it, and a
// reference that cannot be used is refused before the song is measured.
#include "AudioFileFixtures.h"
#include "NoiseSignals.h"
#include "ProcessRunner.h"
#include "RealMusicExcerpts.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"
#include "chain/EqCurveFit.h"
#include "chain/ReferenceMatch.h"
#include "io/JsonWriter.h"
#include "cli/ReferenceTrack.h"
#include "settings/ParameterState.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <regex>

using lathewise::ParameterState;
using lathewise::ReferenceTrack;
using lathewise::test::ProcessRunner;
using lathewise::test::RealMusicExcerpts;
using lathewise::test::TempFolder;

namespace
{
const juce::String kListening = "Listening to the full song and the reference track";

juce::AudioBuffer<float> readAudio (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> buffer (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    return buffer;
}

/** Whether any line of a run is a progress line with this message. */
bool hasLine (const ProcessRunner::Outcome& outcome, const juce::String& message)
{
    for (int i = 0; i < outcome.lines.size(); ++i)
        if (outcome.line (i)["message"].toString() == message && outcome.line (i)["event"].toString() == "progress")
            return true;
    return false;
}

/** Every progress line above the one before, and below 1. */
void expectRisingBar (const ProcessRunner::Outcome& outcome)
{
    double last = 0.0;
    for (int i = 0; i + 1 < outcome.lines.size(); ++i)
    {
        const double fraction = outcome.line (i)["fraction"];
        EXPECT_GT (fraction, last) << outcome.lines[i];
        EXPECT_LT (fraction, 1.0) << outcome.lines[i];
        last = fraction;
    }
}

class ReferenceTrackTest : public ::testing::Test
{
protected:
    TempFolder temp;

    juce::var request (const char* command, const juce::File& input, const juce::var& reference) const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        o->setProperty ("input", input.getFullPathName());
        o->setProperty ("reference", reference);
        o->setProperty ("command", command);
        return juce::var (o);
    }

    ProcessRunner::Outcome run (const juce::var& job) const { return ProcessRunner::runRequest (temp.get(), job); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& buffer, double rate = 44100.0) const
    {
        const auto file = temp.file (name);
        EXPECT_TRUE (lathewise::test::writeWav (file, buffer, rate, 24));
        return file;
    }

    static const RealMusicExcerpts::Encoded& excerpt (const char* name)
    {
        const auto* found = RealMusicExcerpts::get().find (name);
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }
};
} // namespace

TEST_F (ReferenceTrackTest, AnalyzeReportsTheReferenceAndTheDifferences)
{
    ASSERT_TRUE (RealMusicExcerpts::available());
    const auto& song = excerpt ("flac -8 24-bit, guitars");
    const auto& reference = excerpt ("flac -5, synths");
    const auto outcome = run (request ("analyze", song.file, reference.file.getFullPathName()));
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");

    // The reference is read after the song and measured with it, on a bar that only rises.
    EXPECT_EQ (outcome.line (0)["message"].toString(), "Reading audio");
    EXPECT_EQ (outcome.line (1)["message"].toString(), ReferenceTrack::kReadingMessage);
    EXPECT_EQ (outcome.line (2)["message"].toString(), kListening);
    expectRisingBar (outcome);

    const auto result = outcome.last();
    const auto figures = result["reference"];
    EXPECT_EQ (figures["input"].toString(), reference.file.getFullPathName());
    double rate = 0.0;
    const auto referenceAudio = readAudio (reference.source, rate);
    const auto independent = lathewise::test::measureWithLibebur128 (referenceAudio, rate);
    EXPECT_NEAR (static_cast<double> (figures["lufs"]), independent.integratedLufs, 0.05);
    EXPECT_NEAR (static_cast<double> (figures["truePeak"]), 20.0 * std::log10 (independent.truePeak), 0.3);
    // (The range of three seconds is a single window's; the analyzer's own
    // test compares longer programmes with the independent meter.)
    EXPECT_GE (static_cast<double> (figures["loudnessRangeLu"]), 0.0);
    EXPECT_NEAR (static_cast<double> (figures["loudnessDifferenceLu"]),
                 static_cast<double> (result["analysis"]["lufs"]) - static_cast<double> (figures["lufs"]), 1e-4);
    EXPECT_GT (static_cast<double> (figures["widthRatio"]), 0.0);
    EXPECT_GT (static_cast<double> (figures["songWidthRatio"]), 0.0);

    // The curve in its 28 bands, and the distance its RMS.
    const auto* curve = figures["tonalCurve"].getArray();
    ASSERT_NE (curve, nullptr);
    ASSERT_EQ (curve->size(), lathewise::ToneBands::kCount);
    // (A band either leaves empty, as the synths' encoder does above 11 kHz,
    // has no difference and no part in the distance.)
    double sumSquares = 0.0;
    int compared = 0;
    for (int b = 0; b < curve->size(); ++b)
    {
        EXPECT_EQ (static_cast<double> ((*curve)[b]["frequencyHz"]),
                   static_cast<double> (lathewise::ToneBands::nominalHz (b)));
        if (const auto difference = (*curve)[b]["differenceDb"]; ! difference.isVoid())
        {
            sumSquares += std::pow (static_cast<double> (difference), 2.0);
            ++compared;
        }
    }
    EXPECT_GE (compared, 20);
    EXPECT_NEAR (static_cast<double> (figures["tonalDistanceDb"]), std::sqrt (sumSquares / compared), 1e-4);
    EXPECT_GT (static_cast<double> (figures["tonalDistanceDb"]), 1.0) << "two songs of different character";

    // Analysis changes no setting.
    EXPECT_EQ (lathewise::JsonWriter::toString (result["parameters"], true),
               lathewise::JsonWriter::toString (ParameterState().toVar(), true));
}

TEST_F (ReferenceTrackTest, TheCurveShowsWhatTheReferenceLacks)
{
    // The reference is the song without its top octaves (a two-pole low-pass
    // at 2 kHz written here): the song has far more there, about as much
    // below 500 Hz.
    const double rate = 48000.0;
    const auto song = lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 6), 0.4, 3);
    auto dull = song;
    const double c = std::exp (-2.0 * juce::MathConstants<double>::pi * 2000.0 / rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        double y1 = 0.0, y2 = 0.0;
        for (int i = 0; i < dull.getNumSamples(); ++i)
        {
            y1 = (1.0 - c) * dull.getSample (ch, i) + c * y1;
            y2 = (1.0 - c) * y1 + c * y2;
            dull.setSample (ch, i, static_cast<float> (y2));
        }
    }
    const auto outcome =
        run (request ("analyze", write ("song.wav", song, rate), write ("dull.wav", dull, rate).getFullPathName()));
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    const auto curve = outcome.last()["reference"]["tonalCurve"];
    const auto at = [&curve] (int band) { return static_cast<double> (curve[band]["differenceDb"]); };
    EXPECT_GT (at (26) - at (8), 20.0) << "12.5 kHz against 200 Hz";
    for (int b = 0; b <= 10; ++b)
        EXPECT_NEAR (at (b), at (5), 2.0) << "below 500 Hz the two agree but for their loudness";
}

TEST_F (ReferenceTrackTest, SmartSuggestsSettingsAndRenderMeasuresTheMasterAgainstTheReference)
{
    ASSERT_TRUE (RealMusicExcerpts::available());
    const auto& song = excerpt ("flac -8 24-bit, guitars");
    const auto& reference = excerpt ("lame -V 2 (VBR), synths");
    const auto smart = run (request ("smart", song.file, reference.file.getFullPathName()));
    ASSERT_EQ (smart.exitCode, 0) << smart.lines.joinIntoString ("\n");
    const auto result = smart.last();
    const auto referenceLufs = static_cast<float> (static_cast<double> (result["reference"]["lufs"]));
    const auto referencePeak = static_cast<float> (static_cast<double> (result["reference"]["truePeak"]));
    EXPECT_TRUE (result["message"].toString().contains ("matched " + reference.file.getFileName() + ":"))
        << result["message"].toString();

    ParameterState settings;
    settings.fromVar (result["parameters"]);
    juce::String error;
    EXPECT_TRUE (settings.validate (error)) << error;
    EXPECT_TRUE (settings.normalizeActive);
    EXPECT_FLOAT_EQ (settings.targetLufs, juce::jlimit (-30.0f, -5.0f, referenceLufs));
    EXPECT_FLOAT_EQ (settings.ceilingDb, lathewise::ReferenceMatch::ceilingFor (referencePeak, -1.0f));
    for (const auto& band : settings.eq)
        if (band.enabled && band.gainDb > 0.0f)
        {
            EXPECT_LE (band.gainDb, lathewise::EqCurveFit::kMaxGainDb);
            EXPECT_EQ (band.type, static_cast<int> (lathewise::EqFilterType::Peak)) << "boosts are bells";
            EXPECT_GE (band.frequencyHz, lathewise::EqCurveFit::kMinBoostHz);
            EXPECT_LE (band.frequencyHz, lathewise::EqCurveFit::kMaxBoostHz);
        }
        else
            EXPECT_GE (band.gainDb, -lathewise::EqCurveFit::kMaxGainDb);

    auto render = request ("render", song.file, reference.file.getFullPathName());
    const auto output = temp.file ("master.wav");
    render.getDynamicObject()->setProperty ("output", output.getFullPathName());
    render.getDynamicObject()->setProperty ("parameters", result["parameters"]);
    const auto rendered = run (render);
    ASSERT_EQ (rendered.exitCode, 0) << rendered.lines.joinIntoString ("\n");
    EXPECT_TRUE (hasLine (rendered, kListening));
    expectRisingBar (rendered);

    const auto figures = rendered.last()["outcome"]["reference"];
    const double before = figures["tonalDistanceBeforeDb"], after = figures["tonalDistanceAfterDb"];
    EXPECT_NEAR (before, static_cast<double> (result["reference"]["tonalDistanceDb"]), 1e-4);
    EXPECT_LT (after, before);
    EXPECT_LT (std::abs (static_cast<double> (figures["loudnessDifferenceLu"])), 0.5);
    EXPECT_EQ (figures["name"].toString(), reference.file.getFileName());
    EXPECT_LE (static_cast<double> (rendered.last()["outcome"]["truePeakDb"]), settings.ceilingDb);

    // The report says the same, rounded as a person reads it.
    const auto report = temp.file ("master.wav.txt").loadFileAsString();
    const std::regex line (
        "Reference: " + reference.file.getFileName().toStdString()
        + "; tonal distance ([0-9.]+) dB before \xe2\x86\x92 ([0-9.]+) dB after; loudness difference "
          "([+-][0-9.]+) LU\r\n");
    std::smatch match;
    const auto text = report.toStdString();
    ASSERT_TRUE (std::regex_search (text, match, line)) << text;
    EXPECT_EQ (match[1].str(), juce::String (before, 1).toStdString());
    EXPECT_EQ (match[2].str(), juce::String (after, 1).toStdString());
}

TEST_F (ReferenceTrackTest, AReferenceThatCannotBeUsedIsRefusedBeforeTheSongIsMeasured)
{
    const double rate = 44100.0;
    const auto song = write ("song.wav", lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 5), 0.3, 1));
    juce::AudioBuffer<float> silence (2, static_cast<int> (rate * 5));
    silence.clear();
    const auto silent = write ("silent.wav", silence);
    const auto shortOne = write ("short.wav", lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 2), 0.3, 2));
    const auto threeChannels =
        write ("three.wav", lathewise::test::makeWhiteNoise (3, static_cast<int> (rate * 5), 0.3, 2));
    const auto missing = temp.file ("missing.wav");
    const auto truncated =
        write ("truncated.wav", lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 5), 0.3, 5));
    ASSERT_TRUE (lathewise::test::truncateFile (truncated, truncated.getSize() / 2));

    // A missing reference fails as a missing input does.
    const auto missingInput = run (request ("analyze", missing, song.getFullPathName()));
    ASSERT_EQ (missingInput.exitCode, 1);

    struct Case
    {
        const char* name;
        juce::var reference;
        juce::String message;
        juce::String detail; // how the detail begins
        bool measured;       // refused once measured (its silence), not when read
    };
    const Case cases[] = {
        {"a missing file", missing.getFullPathName(), missingInput.last()["message"].toString(),
         "reference track: cannot open " + missing.getFullPathName(), false},
        {"a number names a file in the working folder", 5, missingInput.last()["message"].toString(),
         "reference track: cannot open ", false},
        {"an object names no file", juce::JSON::parse (R"({"path": "/x.wav"})"),
         "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).",
         "reference track: \"reference\" names no file", false},
        {"a folder", temp.get().getFullPathName(),
         "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).",
         "reference track: " + temp.get().getFullPathName() + " is not a regular file", false},
        {"three channels", threeChannels.getFullPathName(),
         "Choose a mono or stereo WAV, AIFF, FLAC, MP3 or M4A file (up to 192 kHz and 120 million frames).",
         "reference track: " + threeChannels.getFullPathName() + " has 3 channels; 1 or 2 are supported", false},
        {"two seconds", shortOne.getFullPathName(), ReferenceTrack::kNotEnoughAudioMessage,
         "reference track: " + shortOne.getFullPathName() + " is 2.00 s long; at least 3 s are needed", false},
        {"a WAV cut short of the frames its header states", truncated.getFullPathName(),
         lathewise::AudioFileManager::kDamagedFileMessage, "reference track: " + truncated.getFullPathName(), false},
        {"silence", silent.getFullPathName(), ReferenceTrack::kNotEnoughAudioMessage,
         "reference track: " + silent.getFullPathName() + " has no passage loud enough to measure", true},
    };
    for (const auto& c : cases)
        for (const char* command : {"analyze", "smart", "render"})
        {
            auto job = request (command, song, c.reference);
            const auto output = temp.file (juce::String ("master-") + command + ".wav");
            job.getDynamicObject()->setProperty ("output", output.getFullPathName());
            const auto outcome = run (job);
            const auto label = juce::String (c.name) + ", " + command;
            EXPECT_EQ (outcome.exitCode, 1) << label << "\n" << outcome.lines.joinIntoString ("\n");
            EXPECT_EQ (outcome.last()["event"].toString(), "error") << label;
            EXPECT_EQ (outcome.last()["message"].toString(), c.message) << label;
            EXPECT_TRUE (outcome.last()["detail"].toString().startsWith (c.detail))
                << label << ": " << outcome.last()["detail"].toString();
            EXPECT_EQ (hasLine (outcome, kListening), c.measured) << label;
            EXPECT_FALSE (output.exists()) << label;
            EXPECT_FALSE (temp.file (juce::String ("master-") + command + ".json").exists()) << label;
        }

    // A null reference is no reference.
    const auto none = run (request ("analyze", song, juce::var()));
    ASSERT_EQ (none.exitCode, 0) << none.lines.joinIntoString ("\n");
    EXPECT_FALSE (none.last().hasProperty ("reference"));
}

TEST_F (ReferenceTrackTest, ASongWithTooLittleAudioKeepsItsSettings)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> silence (2, static_cast<int> (rate * 4));
    silence.clear();
    const auto reference = write ("ref.wav", lathewise::test::makeWhiteNoise (2, static_cast<int> (rate * 5), 0.3, 4));
    auto job = request ("smart", write ("silent.wav", silence), reference.getFullPathName());
    job.getDynamicObject()->setProperty ("parameters", juce::JSON::parse (R"({"width": 0.8})"));
    const auto outcome = run (job);
    ASSERT_EQ (outcome.exitCode, 0) << outcome.lines.joinIntoString ("\n");
    const auto result = outcome.last();
    EXPECT_EQ (result["message"].toString(), lathewise::MasteringAdvisor::kNotEnoughAudioExplanation);
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (result["parameters"]["width"])), 0.8f);
    // The reference's own figures are there; the differences are not.
    EXPECT_GT (static_cast<double> (result["reference"]["lufs"]), -30.0);
    for (const char* key : {"songWidthRatio", "loudnessDifferenceLu", "tonalDistanceDb", "tonalCurve"})
        EXPECT_TRUE (result["reference"][key].isVoid()) << key;
}

TEST_F (ReferenceTrackTest, ACancelWhileBothAreMeasuredIsAnswered)
{
    const double rate = 44100.0;
    const int frames = static_cast<int> (rate * 120);
    const auto song = write ("song.wav", lathewise::test::makeWhiteNoise (2, frames, 0.3, 6));
    const auto reference = write ("ref.wav", lathewise::test::makeWhiteNoise (2, frames, 0.2, 7));
    const auto outcome = ProcessRunner::runRequest (temp.get(), request ("smart", song, reference.getFullPathName()),
                                                    [] (const juce::String& line, int pid)
                                                    {
                                                        if (line.contains (kListening))
                                                            ::kill (pid, SIGTERM);
                                                    });
    EXPECT_EQ (outcome.exitCode, 130) << outcome.lines.joinIntoString ("\n");
    EXPECT_EQ (outcome.last()["event"].toString(), "cancelled");
    EXPECT_EQ (outcome.last()["message"].toString(), "Cancelled. Your settings are unchanged.");
}
