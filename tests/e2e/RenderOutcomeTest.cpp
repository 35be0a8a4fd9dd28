// The render's "outcome" and its report follow the delivered file: real music
// rendered by the binary into every kind (and once converted), then decoded
// by FFmpeg's command-line decoder and measured by libebur128 and an FFT true
// peak; the result line, the JSON file and the report must all say what that
// independent decode says, and agree with each other line by line.
#include "ExternalTool.h"
#include "FftTruePeak.h"
#include "ProcessRunner.h"
#include "ProjectVersion.h"
#include "ReferenceLoudness.h"
#include "WavFixture.h"
#include "io/JsonWriter.h"
#include "render/LoudnessVerdict.h"
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <cmath>

using lathewise::LoudnessVerdict;
using lathewise::test::ProcessRunner;

namespace
{
// Relative to the .deps folder. Both tests check that the file exists there before they use it,
// and both hand the same relative path to songExcerpt.
const char* const kGuitars = "songs-ogg/usr/share/games/fretsonfire/data/songs/sectoid/Metal madness/song.ogg";
constexpr double kSourceRate = 44100.0;
// libebur128 on FFmpeg's decode against the engine's verification of its own decode.
constexpr double kLoudnessAgreementLu = 0.05;
// The engine's 4x interpolated reading against a 16x FFT interpolation.
constexpr double kTruePeakAgreementDb = 0.15;
// Slack above the -1 dB ceiling when the FFT peak is judged: a reading of -0.95 dB still passes.
constexpr double kCeilingToleranceDb = 0.05;

/** The report's line that starts with prefix (line ends removed), or "". */
juce::String reportLine (const juce::StringArray& lines, const juce::String& prefix)
{
    // The first match in report order wins and case counts. Callers pass the label with its colon
    // and space, so "True Peak: " cannot pick up the "True-Peak Result: " line.
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            return line;
    return {};
}

/** A stream property as ffprobe reads it from the file's first audio stream. */
juce::String probed (const juce::File& file, const char* entry)
{
    // The output options strip the section wrapper and the key, leaving the bare value, and trim
    // drops the line end. Callers turn the text into a number, and text that isn't a number, such
    // as "N/A", then reads as 0.
    return lathewise::test::toolOutput ({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         juce::String ("stream=") + entry, "-of", "default=nw=1:nk=1",
                                         file.getFullPathName()})
        .trim();
}

// The property names in the order they are stored. StringArray equality compares position by
// position, so a comparison with the result fails on a missing, extra or moved key. The var must
// hold a DynamicObject, because the pointer is dereferenced without a check.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    return keys;
}
} // namespace

TEST (RenderOutcome, OutcomeAndReportAgreeWithAnIndependentDecodeOfEveryKind)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    lathewise::test::TempFolder temp;
    const auto source = temp.file ("guitars.wav");
    const auto music = lathewise::test::songExcerpt (kGuitars, 40.0, 3.0, kSourceRate, temp.file ("cut.wav"));
    ASSERT_GT (music.getNumSamples(), 0);
    ASSERT_TRUE (lathewise::test::writeWav (source, music, kSourceRate, 24));

    struct Case
    {
        const char* name;
        const char* extension;
        int quality;    // -1: not asked
        int sampleRate; // 0: not asked
        float targetLufs;
        lathewise::FinalCharacter character;
        const char* kind;
        int bitDepth;    // 0: none (lossy)
        int bitRateKbps; // 0: none (lossless)
        double deliveredRate;
        double requestedRate; // 0: not capped
    };
    using Character = lathewise::FinalCharacter;
    const Case cases[] = {
        {"WAV 24-bit", ".wav", -1, 0, -12.0f, Character::CleanSafe, "WAV", 24, 0, 44100.0, 0.0},
        {"FLAC 16-bit, a target beyond the headroom", ".flac", 1, 0, -5.0f, Character::SoftClip, "FLAC", 16, 0, 44100.0,
         0.0},
        {"MP3 320 kbps, 96 kHz asked", ".mp3", 0, 96000, -12.0f, Character::AnalogConsole, "MP3", 0, 320, 48000.0,
         96000.0},
        {"M4A 256 kbps", ".m4a", 0, 0, -14.0f, Character::WarmTube, "M4A", 0, 256, 44100.0, 0.0},
        {"WAV converted to 48 kHz", ".wav", -1, 48000, -10.0f, Character::MagneticTape, "WAV", 24, 0, 48000.0, 0.0},
    };
    const juce::StringArray outcomeKeys{"targetLufs",
                                        "measuredLufs",
                                        "deviationLu",
                                        "targetMet",
                                        "targetMissReason",
                                        "normalizeGainDb",
                                        "truePeakEnforced",
                                        "requestedCeilingDb",
                                        "heldCeilingDb",
                                        "truePeakDb",
                                        "lossyHeadroomDb",
                                        "truePeakCorrectionDb",
                                        "maxGainReductionDb",
                                        "kind",
                                        "bitDepth",
                                        "bitRateKbps",
                                        "sampleRate",
                                        "requestedSampleRate",
                                        "requestedBitRateKbps"};
    // "timeline" (the song over time) came in before "version", the last member still.
    const juce::StringArray resultKeys{"event",    "output",  "analysis", "parameters", "duration", "sampleRate",
                                       "channels", "message", "outcome",  "timeline",   "version"};

    for (const auto& c : cases)
    {
        const auto output = temp.file ("master-" + juce::String (&c - cases) + c.extension);
        lathewise::ParameterState settings;
        settings.normalizeActive = true;
        settings.targetLufs = c.targetLufs;
        settings.ceilingDb = -1.0f;
        settings.useTruePeak = true;
        settings.finalCharacter = c.character;

        auto* request = new juce::DynamicObject();
        const juce::var req (request);
        request->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        request->setProperty ("input", source.getFullPathName());
        request->setProperty ("command", "render");
        request->setProperty ("output", output.getFullPathName());
        request->setProperty ("parameters", settings.toVar());
        if (c.quality >= 0)
            request->setProperty ("quality", c.quality);
        if (c.sampleRate > 0)
            request->setProperty ("sampleRate", c.sampleRate);
        const auto run = ProcessRunner::runRequest (temp.get(), req);
        ASSERT_EQ (run.exitCode, 0) << c.name << "\n" << run.lines.joinIntoString ("\n");

        const auto result = run.last();
        EXPECT_EQ (keysOf (result), resultKeys) << c.name;
        EXPECT_EQ (result["version"].toString(), lathewise::test::projectVersion()) << c.name;
        const auto outcome = result["outcome"];
        ASSERT_TRUE (outcome.getDynamicObject() != nullptr) << c.name;
        EXPECT_EQ (keysOf (outcome), outcomeKeys) << c.name;
        // The result file holds the same object.
        EXPECT_EQ (lathewise::JsonWriter::toString (juce::JSON::parse (output.withFileExtension (".json")), true),
                   lathewise::JsonWriter::toString (result, true))
            << c.name;

        // What was delivered, as ffprobe reads the file.
        EXPECT_EQ (outcome["kind"].toString(), c.kind) << c.name;
        EXPECT_DOUBLE_EQ (static_cast<double> (outcome["sampleRate"]), c.deliveredRate) << c.name;
        EXPECT_EQ (probed (output, "sample_rate").getDoubleValue(), c.deliveredRate) << c.name;
        EXPECT_EQ (outcome["requestedSampleRate"].isVoid(), c.requestedRate == 0.0) << c.name;
        if (c.requestedRate > 0.0)
        {
            EXPECT_DOUBLE_EQ (static_cast<double> (outcome["requestedSampleRate"]), c.requestedRate) << c.name;
        }
        EXPECT_EQ (outcome["bitDepth"].isVoid(), c.bitDepth == 0) << c.name;
        EXPECT_EQ (outcome["bitRateKbps"].isVoid(), c.bitRateKbps == 0) << c.name;
        if (c.bitDepth > 0)
        {
            EXPECT_EQ (static_cast<int> (outcome["bitDepth"]), c.bitDepth) << c.name;
            const auto bits = juce::jmax (probed (output, "bits_per_raw_sample").getIntValue(),
                                          probed (output, "bits_per_sample").getIntValue());
            EXPECT_EQ (bits, c.bitDepth) << c.name;
        }
        else
        {
            EXPECT_EQ (static_cast<int> (outcome["bitRateKbps"]), c.bitRateKbps) << c.name;
        }

        // The figures, against FFmpeg's decode measured by libebur128 and an FFT.
        const auto frames = static_cast<int> (std::lround (static_cast<double> (result["duration"]) * c.deliveredRate));
        auto decoded = lathewise::test::decodeWithFfmpeg (output, 2);
        ASSERT_GE (decoded.getNumSamples(), frames) << c.name;
        decoded.setSize (2, frames, true); // an AAC decode ends on a whole, padded frame
        const auto reference = lathewise::test::measureWithLibebur128 (decoded, c.deliveredRate);
        const double referencePeakDb = lathewise::test::fftTruePeakDb (decoded, 16);
        const auto measuredLufs = static_cast<double> (outcome["measuredLufs"]);
        const auto truePeakDb = static_cast<double> (outcome["truePeakDb"]);
        const auto targetLufs = static_cast<double> (outcome["targetLufs"]);
        EXPECT_NEAR (measuredLufs, reference.integratedLufs, kLoudnessAgreementLu) << c.name;
        EXPECT_NEAR (truePeakDb, referencePeakDb, kTruePeakAgreementDb) << c.name;
        EXPECT_DOUBLE_EQ (static_cast<double> (outcome["requestedCeilingDb"]), -1.0) << c.name;
        EXPECT_DOUBLE_EQ (static_cast<double> (outcome["heldCeilingDb"]), -1.0) << c.name;
        EXPECT_LE (referencePeakDb, -1.0 + kCeilingToleranceDb) << c.name;
        EXPECT_NEAR (static_cast<double> (result["analysis"]["lufs"]), measuredLufs, 0.01) << c.name;
        EXPECT_EQ (static_cast<double> (result["analysis"]["truePeak"]), truePeakDb) << c.name;
        EXPECT_EQ (static_cast<double> (outcome["lossyHeadroomDb"]) > 0.0, c.bitRateKbps > 0) << c.name;

        // The verdict: clear of the rounding boundary, the independent loudness decides it.
        const bool met = outcome["targetMet"];
        const double referenceMiss = std::abs (reference.integratedLufs - targetLufs);
        if (referenceMiss < 0.14 || referenceMiss > 0.26)
        {
            EXPECT_EQ (met, referenceMiss < 0.14) << c.name << ": " << reference.integratedLufs;
        }
        EXPECT_EQ (outcome["targetMissReason"].isVoid(), met) << c.name;

        // The report says the same, in its own words.
        juce::StringArray lines;
        lines.addTokens (juce::File (output.getFullPathName() + ".txt").loadFileAsString(), "\r\n", "");
        lines.removeEmptyStrings();
        const auto all = lines.joinIntoString ("\n");
        const int tenths = LoudnessVerdict::tenthsOf (measuredLufs) - LoudnessVerdict::tenthsOf (targetLufs);
        EXPECT_EQ (lines[1], "Engine version: " + lathewise::test::projectVersion()) << c.name;
        EXPECT_EQ (reportLine (lines, "Integrated LUFS: "),
                   "Integrated LUFS: "
                       + LoudnessVerdict::textOfTenths (LoudnessVerdict::tenthsOf (measuredLufs), false))
            << c.name;
        EXPECT_EQ (reportLine (lines, "Target Deviation: "),
                   "Target Deviation: " + LoudnessVerdict::textOfTenths (tenths, true) + " LU")
            << c.name;
        EXPECT_NEAR (static_cast<double> (outcome["deviationLu"]), tenths / 10.0, 1.0e-9) << c.name;
        EXPECT_EQ (reportLine (lines, "Target Result: "),
                   juce::String ("Target Result: ")
                       + (met ? "PASS" : "ATTENTION - use Match Level to hit the selected target"))
            << c.name;
        EXPECT_EQ (reportLine (lines, "Target not reached: ").isNotEmpty(), ! met) << c.name << "\n" << all;
        EXPECT_EQ (reportLine (lines, "True Peak: "), "True Peak: " + juce::String (truePeakDb, 1) + " dBTP") << c.name;
        EXPECT_EQ (reportLine (lines, "True-Peak Result: "), "True-Peak Result: PASS") << c.name;
        EXPECT_EQ (reportLine (lines, "Limiter max gain reduction: "),
                   "Limiter max gain reduction: "
                       + juce::String (static_cast<double> (outcome["maxGainReductionDb"]), 1) + " dB")
            << c.name;
        std::printf ("[ figure ] %-44s %.2f LUFS (libebur128 %.2f), %.2f dBTP (FFT %.2f), %s%s\n", c.name, measuredLufs,
                     reference.integratedLufs, truePeakDb, referencePeakDb,
                     met ? "target met" : "missed: ", met ? "" : outcome["targetMissReason"].toString().toRawUTF8());
    }
}

// A low sample rate carries less than the qualities ask: MPEG-2 layer III
// frames hold at most 160 kbit/s and MPEG-2.5 ones 64; an AAC frame at most
// 6144 bits per channel. The outcome and the report state the rate written,
// as ffprobe reads it from an MP3's frames; an M4A's average stays under it.
TEST (RenderOutcome, LowRateLossyDeliveriesStateTheBitRateWritten)
{
    if (! juce::File (LATHEWISE_SOURCE_DIR "/.deps").getChildFile (kGuitars).existsAsFile())
        GTEST_SKIP() << "scripts/setup unpacks the songs into .deps";

    struct Case
    {
        // The source is written at this rate and the request names no sample rate, so the delivery
        // is expected to keep it.
        int sourceRate;
        const char* extension;
        int quality;
        int askedKbps;
        int writtenKbps;
        const char* format; // the report's "Delivered format: " line
    };
    // The AAC limits follow from 1024-sample frames and two channels: 8000 / 1024 x 6144 x 2 is 96
    // kbit/s, and 16000 gives 192. At 22050 the limit is about 264, so the 256 asked fits. 32000
    // is an MPEG-1 rate, where layer III reaches 320, so that row is not reduced either.
    const Case cases[] = {
        {8000, ".mp3", 0, 320, 64, "MP3 - 64 kbps (320 kbps asked) @ 8.0 kHz (source rate)"},
        {11025, ".mp3", 2, 192, 64, "MP3 - 64 kbps (192 kbps asked) @ 11.025 kHz (source rate)"},
        {16000, ".mp3", 0, 320, 160, "MP3 - 160 kbps (320 kbps asked) @ 16.0 kHz (source rate)"},
        {24000, ".mp3", 1, 256, 160, "MP3 - 160 kbps (256 kbps asked) @ 24.0 kHz (source rate)"},
        {32000, ".mp3", 0, 320, 320, "MP3 - 320 kbps @ 32.0 kHz (source rate)"},
        {8000, ".m4a", 2, 128, 96, "M4A - 96 kbps (128 kbps asked) @ 8.0 kHz (source rate)"},
        {16000, ".m4a", 0, 256, 192, "M4A - 192 kbps (256 kbps asked) @ 16.0 kHz (source rate)"},
        {22050, ".m4a", 0, 256, 256, "M4A - 256 kbps @ 22.05 kHz (source rate)"},
    };

    lathewise::test::TempFolder temp;
    for (const auto& c : cases)
    {
        const juce::String name =
            juce::String (c.sourceRate) + " Hz " + c.extension + " quality " + juce::String (c.quality);
        const auto source = temp.file ("song-" + juce::String (c.sourceRate) + ".wav");
        // The 8000 and 16000 rates each occur in an MP3 and an M4A row; the second one reuses the
        // source already written.
        if (! source.existsAsFile())
        {
            const auto music = lathewise::test::songExcerpt (kGuitars, 40.0, 3.0, c.sourceRate, temp.file ("cut.wav"));
            ASSERT_GT (music.getNumSamples(), 0) << name;
            ASSERT_TRUE (lathewise::test::writeWav (source, music, c.sourceRate, 24)) << name;
        }
        const auto output = temp.file ("master-" + juce::String (&c - cases) + c.extension);
        auto* request = new juce::DynamicObject();
        const juce::var req (request);
        request->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        request->setProperty ("input", source.getFullPathName());
        request->setProperty ("command", "render");
        request->setProperty ("output", output.getFullPathName());
        // No parameters are sent here, since the checks concern the delivered format and not the
        // sound.
        request->setProperty ("quality", c.quality);
        const auto run = ProcessRunner::runRequest (temp.get(), req);
        ASSERT_EQ (run.exitCode, 0) << name << "\n" << run.lines.joinIntoString ("\n");

        const auto outcome = run.last()["outcome"];
        EXPECT_EQ (static_cast<int> (outcome["bitRateKbps"]), c.writtenKbps) << name;
        // The asked rate is stated only when it was not reached: void for 320 asked and written,
        // 320 when 64 was written.
        EXPECT_EQ (outcome["requestedBitRateKbps"].isVoid(), c.askedKbps == c.writtenKbps) << name;
        if (c.askedKbps != c.writtenKbps)
        {
            EXPECT_EQ (static_cast<int> (outcome["requestedBitRateKbps"]), c.askedKbps) << name;
        }
        // ffprobe gives bits per second, so 64000 becomes 64.
        const double probedKbps = probed (output, "bit_rate").getDoubleValue() / 1000.0;
        if (juce::String (c.extension) == ".mp3")
        {
            EXPECT_EQ (probedKbps, c.writtenKbps) << name; // constant bit rate, read from the frame headers
        }
        else
        {
            // The margin is five percent, so a 96 kbit/s file may average up to 100.8. There is no
            // lower bound.
            EXPECT_LE (probedKbps, c.writtenKbps * 1.05) << name; // an average: easy passages take less
        }

        juce::StringArray lines;
        lines.addTokens (juce::File (output.getFullPathName() + ".txt").loadFileAsString(), "\r\n", "");
        // The whole line is compared, so the kind, both bit rates, the way the sample rate is
        // printed and the "(source rate)" note must all match.
        EXPECT_EQ (reportLine (lines, "Delivered format: "), juce::String ("Delivered format: ") + c.format) << name;
    }
}
