/*
 * Checks the text report that goes with an exported audio file. The tests start from the same set
 * of sample values, change a few fields, build the report and compare whole lines, since the exact
 * wording and order are what is being pinned. One test also writes the report to disk and reads
 * the raw bytes back. The last two tests also ask the outcome for its host-side `toVar()` form and
 * require the same verdict, deviation and miss reason there as in the text, so the two outputs
 * cannot drift apart.
 */
#include "render/ExportOutcome.h"
#include "render/ExportReport.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::ExportReport;
using Kind = lathewise::ExportFormat::Kind;
using Stop = lathewise::LoudnessMatcher::Stop;

namespace
{
// The baseline is a WAV export that passes: -14.2 LUFS measured against a -14.0 target is a
// deviation of -0.2 LU. Fields not set here keep their defaults, and the expected lines rely on
// some of them, such as the -1.00 dBTP ceiling, the 44.1 kHz source rate and matching being off. A
// changed default or sample value therefore shows up in several tests at once.
ExportReport::Values sampleValues()
{
    ExportReport::Values v;
    v.metadata.title = "Night Drive";
    v.metadata.artist = "The Lathes";
    v.sourceName = "night drive.wav";
    v.outputName = "night drive (master).wav";
    v.presetName = "GENRE / EDM + Loud";
    v.outcome.sampleRate = 44100.0;
    // Set although the baseline is a WAV, so that the lossy line's absence there is decided by the
    // format and not by a zero headroom.
    v.outcome.lossyHeadroomDb = 1.0f;
    v.outcome.targetLufs = -14.0f;
    v.outcome.stats.measured.lufs = -14.2f;
    // Peaks and gain reduction have a second decimal so that rounding is exercised: -1.13 must
    // print as -1.1, and the 2.26 below as 2.3, which cutting off the digit would not give.
    v.outcome.stats.measured.truePeak = -1.13f;
    v.outcome.stats.measured.samplePeak = -1.5f;
    v.outcome.stats.maxGainReductionDb = 2.26f;
    v.finalCharacter = 3;
    // juce::Time counts months from 0, so 11 is December. The expected date line builds the same
    // time, which keeps the check independent of how the date is formatted.
    v.date = juce::Time (2026, 11, 15, 21, 5, 9);
    return v;
}
} // namespace

// Compares the complete list, so an added, lost or moved line fails here even when the other
// tests, which look for single lines, still pass.
TEST (ExportReport, LinesInOrder)
{
    const auto lines = juce::StringArray::fromLines (ExportReport::build (sampleValues()));
    const juce::StringArray expected{
        "Lathewise Export Report",
        juce::String ("Engine version: ") + lathewise::EngineVersion::text(),
        "Title: Night Drive",
        "Artist: The Lathes",
        "Album: ",
        "Source file: night drive.wav",
        "Output: night drive (master).wav",
        "Verification: decoded completed file; stereo, sample rate, duration, finite samples checked",
        "Delivered format: WAV - 24-bit (studio) @ 44.1 kHz (source rate)",
        "Preset: GENRE / EDM + Loud",
        "Target LUFS: -14.0",
        "Integrated LUFS: -14.2",
        "Loudness Match: Not applied",
        "Target Deviation: -0.2 LU",
        "Target Result: PASS",
        "Requested ceiling: -1.00 dBTP",
        "True Peak: -1.1 dBTP",
        "True-Peak Result: PASS",
        "Sample Peak: -1.5 dBFS",
        "Limiter max gain reduction: 2.3 dB",
        "Final Character: Magnetic Tape",
        "Date: " + juce::Time (2026, 11, 15, 21, 5, 9).toString (true, true, true, false),
        "Note: report measurements describe decoded delivery audio, not pre-encode PCM.",
        "", // the last line ends with a line break too
    };
    EXPECT_EQ (lines, expected) << lines.joinIntoString ("\n");
}

// Covers wording that depends on one or two fields. Only the presence of the line is checked here,
// not its position.
TEST (ExportReport, VariantLines)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit) (ExportReport::Values&);
        const char* expectedLine;
    };
    const Case cases[] = {
        {"resampled",
         [] (ExportReport::Values& v)
         {
             v.outcome.sampleRate = 48000.0;
             v.resampled = true;
         },
         "Delivered format: WAV - 24-bit (studio) @ 48.0 kHz (converted from 44.1 kHz)"},
        {"above target", [] (ExportReport::Values& v) { v.outcome.stats.measured.lufs = -13.7f; },
         "Target Deviation: +0.3 LU"},
        {"attention", [] (ExportReport::Values& v) { v.outcome.stats.measured.lufs = -13.7f; },
         "Target Result: ATTENTION - use Match Level to hit the selected target"},
        {"exactly on target", [] (ExportReport::Values& v) { v.outcome.stats.measured.lufs = -14.0f; },
         "Target Deviation: +0.0 LU"},
        {"true peak not enforced", [] (ExportReport::Values& v) { v.outcome.useTruePeak = false; },
         "True-Peak Result: TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"},
        {"clean and safe", [] (ExportReport::Values& v) { v.finalCharacter = 0; }, "Final Character: Clean & Safe"},
        {"unknown character", [] (ExportReport::Values& v) { v.finalCharacter = 9; }, "Final Character: Clean & Safe"},
        {"matched", [] (ExportReport::Values& v) { v.outcome.normalizeActive = true; }, "Loudness Match: Applied"},
        {"lossy headroom", [] (ExportReport::Values& v) { v.outcome.kind = Kind::Mp3; },
         "Lossy headroom: ceiling lowered 1.0 dB before encoding; decoded peaks verified separately"},
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case, so one case's edit cannot leak into the next.
        auto values = sampleValues();
        c.edit (values);
        const auto lines = juce::StringArray::fromLines (ExportReport::build (values));
        // `StringArray::contains` compares entire entries, so a line with the right start but
        // extra text does not count.
        EXPECT_TRUE (lines.contains (c.expectedLine)) << c.name << "\n" << lines.joinIntoString ("\n");
    }
    // Searches the whole text for a fragment, so the line is caught in any wording that keeps
    // these two words.
    EXPECT_FALSE (ExportReport::build (sampleValues()).contains ("Lossy headroom")) << "WAV has no lossy line";
}

TEST (ExportReport, FileNameAndCrLfLineEnds)
{
    lathewise::test::TempFolder temp;
    const auto audio = temp.file ("master.wav");
    // The extension is added to the full audio name, not swapped for it, so exports of one song as
    // master.wav and master.mp3 would get separate reports.
    const auto report = ExportReport::fileFor (audio);
    EXPECT_EQ (report, temp.file ("master.wav.txt"));

    ASSERT_TRUE (ExportReport::write (report, ExportReport::build (sampleValues())));
    // Read as raw bytes, because a text-reading call could hide the line ends and leading bytes
    // that are under test.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (report.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("Lathewise Export Report\r\n")) << "no byte-order mark, CR LF line ends";
    EXPECT_TRUE (text.endsWith ("not pre-encode PCM.\r\n"));
    // Once the CR LF pairs are removed, a line feed that is still there had no carriage return
    // before it.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line end is CR LF";
}

// Checks presence, position and text of the optional lines. The cases where a line must be absent
// matter as much: a stop reason alone must not produce an explanation when the target was met or
// matching was off.
TEST (ExportReport, CorrectionAndHeadroomLinesFollowTheirResults)
{
    // Each optional line sits right after the line it explains, or is absent.
    struct Case
    {
        const char* name;
        void (*edit) (ExportReport::Values&);
        const char* prefix;       // the optional line's start
        const char* previousLine; // the line it follows, nullptr when absent
        const char* expectedLine;
    };
    const Case cases[] = {
        {"true-peak correction", [] (ExportReport::Values& v) { v.outcome.truePeakCorrectionDb = 0.35f; },
         "True-peak correction", "True Peak: -1.1 dBTP",
         "True-peak correction: limiter ceiling lowered 0.35 dB to hold the requested ceiling on the decoded audio"},
        {"no correction", [] (ExportReport::Values& v) { v.outcome.truePeakCorrectionDb = 0.0f; },
         "True-peak correction", nullptr, nullptr},
        {"matching stopped at the headroom bound",
         [] (ExportReport::Values& v)
         {
             // The figures in the expected text come from here: -11.3 minus -9.0 is 2.3 LU below
             // the target, and a gain of 4.62 prints as +4.6 dB.
             v.outcome.normalizeActive = true;
             v.outcome.matchStop = Stop::HeadroomBound;
             v.outcome.normalizeGainDb = 4.62f;
             v.outcome.targetLufs = -9.0f;
             v.outcome.stats.measured.lufs = -11.3f;
         },
         "Target not reached", "Target Result: ATTENTION - use Match Level to hit the selected target",
         "Target not reached: the master stopped 2.3 LU below the target at a loudness-match gain of +4.6 dB, the most "
         "the headroom rule allows (the master's true peak without the gain, raised by the gain, may reach 3 dB above "
         "the ceiling); a louder target needs a preset or drive that adds density before the limiter"},
        {"matching reached the target", [] (ExportReport::Values& v) { v.outcome.normalizeActive = true; },
         "Target not reached", nullptr, nullptr},
        {"bound reached within the pass tolerance",
         [] (ExportReport::Values& v)
         {
             // Loudness stays at the baseline's -14.2, a deviation of -0.2 LU that still passes,
             // so there is no miss to explain although matching stopped early.
             v.outcome.normalizeActive = true;
             v.outcome.matchStop = Stop::HeadroomBound;
         },
         "Target not reached", nullptr, nullptr},
        {"matching off",
         [] (ExportReport::Values& v)
         {
             // This misses by 2.0 LU, but `normalizeActive` stays false, so the stored stop reason
             // does not describe a matching run.
             v.outcome.matchStop = Stop::HeadroomBound;
             v.outcome.stats.measured.lufs = -16.0f;
         },
         "Target not reached", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        auto values = sampleValues();
        c.edit (values);
        const auto lines = juce::StringArray::fromLines (ExportReport::build (values));
        int found = -1;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith (c.prefix))
                found = i;
        if (c.previousLine == nullptr)
        {
            EXPECT_EQ (found, -1) << c.name << "\n" << lines.joinIntoString ("\n");
            continue;
        }
        // Must be above 0, not just found, since the line before it is read next. The assertion
        // ends the whole test, so later cases do not run after a failure here.
        ASSERT_GT (found, 0) << c.name << "\n" << lines.joinIntoString ("\n");
        EXPECT_EQ (lines[found], c.expectedLine) << c.name;
        EXPECT_EQ (lines[found - 1], c.previousLine) << c.name;
        // Comparing against the baseline's line count shows that the optional line was inserted
        // and did not replace another one.
        EXPECT_EQ (lines.size(), juce::StringArray::fromLines (ExportReport::build (sampleValues())).size() + 1)
            << c.name << ": one line added, none lost";
    }
}

namespace
{
/** The report's line that starts with prefix, or "" when there is none. */
juce::String lineStarting (const juce::StringArray& lines, const juce::String& prefix)
{
    // Returns the first match. The empty result lets callers test for absence with "" or
    // `isNotEmpty()`.
    for (const auto& line : lines)
        if (line.startsWith (prefix))
            return line;
    return {};
}

constexpr const char* kAttention = "ATTENTION - use Match Level to hit the selected target";
} // namespace

// Runs the possible endings of loudness matching through both outputs. The explanation and the
// code are separate columns because they can differ: with matching off the target is missed and
// the host gets "notRequested", yet the report adds no explanation line.
TEST (ExportReport, MissedTargetIsExplainedByTheCauseThatHeld)
{
    struct Case
    {
        const char* name;
        bool matched;
        Stop stop;
        float targetLufs, measuredLufs, gainDb, gainReductionDb;
        Kind kind;
        bool resampled;
        const char* deviation;   // the deviation line's figure
        const char* explanation; // the line under the result, nullptr when none
        const char* code;        // the host's targetMissReason, nullptr when the target was met
    };
    const Case cases[] = {
        // Stopped by the 3 dB rule while the limiter did nothing (the stages
        // before it held the peaks), or took off more than 3 dB (the rule
        // reads the master's true peak after its 0 dBTP emergency ceiling).
        {"headroom bound, no limiting", true, Stop::HeadroomBound, -9.0f, -9.4f, 2.1f, 0.0f, Kind::Wav, false, "-0.4",
         "Target not reached: the master stopped 0.4 LU below the target at a loudness-match gain of +2.1 dB, the most "
         "the headroom rule allows (the master's true peak without the gain, raised by the gain, may reach 3 dB above "
         "the ceiling); a louder target needs a preset or drive that adds density before the limiter",
         "headroomBound"},
        {"headroom bound, 4.4 dB of limiting", true, Stop::HeadroomBound, -9.0f, -9.4f, 5.0f, 4.4f, Kind::Wav, false,
         "-0.4",
         "Target not reached: the master stopped 0.4 LU below the target at a loudness-match gain of +5.0 dB, the most "
         "the headroom rule allows (the master's true peak without the gain, raised by the gain, may reach 3 dB above "
         "the ceiling); a louder target needs a preset or drive that adds density before the limiter",
         "headroomBound"},
        {"gain limit", true, Stop::GainLimit, -14.0f, -16.14f, 24.0f, 0.0f, Kind::Flac, false, "-2.1",
         "Target not reached: the master stopped 2.1 LU below the target at a loudness-match gain of +24.0 dB, the "
         "largest the loudness match applies",
         "gainLimit"},
        {"passes ran out above the target", true, Stop::PassesExhausted, -14.0f, -13.62f, -3.0f, 1.2f, Kind::Wav, false,
         "+0.4",
         "Target not reached: loudness matching used all its verification passes and the master ended 0.4 LU above "
         "the target",
         "passesExhausted"},
        {"silent", true, Stop::Silent, -14.0f, -70.0f, 24.0f, 0.0f, Kind::Wav, false, "-56.0",
         "Target not reached: no passage of the master is loud enough to measure, so there was no loudness to match",
         "silent"},
        {"matched, then converted and encoded", true, Stop::Reached, -14.0f, -14.5f, 3.0f, 1.0f, Kind::Mp3, true,
         "-0.5",
         "Target not reached: loudness matching met the target, but the delivered file decodes 0.5 LU below it after "
         "its sample-rate conversion and encoding",
         "deliveryDiffers"},
        {"matched, then encoded", true, Stop::Reached, -14.0f, -13.7f, 3.0f, 1.0f, Kind::M4a, false, "+0.3",
         "Target not reached: loudness matching met the target, but the delivered file decodes 0.3 LU above it after "
         "its encoding",
         "deliveryDiffers"},
        {"matching off", false, Stop::Reached, -14.0f, -16.0f, 0.0f, 0.0f, Kind::Wav, false, "-2.0", nullptr,
         "notRequested"},
        {"bound within the pass tolerance", true, Stop::HeadroomBound, -14.0f, -14.24f, 6.0f, 3.1f, Kind::Wav, false,
         "-0.2", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        auto v = sampleValues();
        v.outcome.normalizeActive = c.matched;
        v.outcome.matchStop = c.stop;
        v.outcome.targetLufs = c.targetLufs;
        v.outcome.stats.measured.lufs = c.measuredLufs;
        v.outcome.normalizeGainDb = c.gainDb;
        v.outcome.stats.maxGainReductionDb = c.gainReductionDb;
        v.outcome.kind = c.kind;
        v.resampled = c.resampled;
        // Kept in step with `resampled`, so that the delivered rate really differs from the source
        // rate in the converted case.
        v.outcome.sampleRate = c.resampled ? 48000.0 : v.sourceRate;
        const auto lines = juce::StringArray::fromLines (ExportReport::build (v));
        const auto all = lines.joinIntoString ("\n");

        EXPECT_EQ (lineStarting (lines, "Target Deviation: "),
                   "Target Deviation: " + juce::String (c.deviation) + " LU")
            << c.name << "\n"
            << all;
        // A null code stands for a met target, so this one column drives the verdict, the reason
        // and the void check below.
        const bool met = c.code == nullptr;
        const int result = lines.indexOf ("Target Result: " + juce::String (met ? "PASS" : kAttention));
        ASSERT_GT (result, 0) << c.name << "\n" << all;
        // The explanation has to be the very next line after the result; when none is expected, it
        // may not appear anywhere in the report.
        if (c.explanation != nullptr)
            EXPECT_EQ (lines[result + 1], c.explanation) << c.name << "\n" << all;
        else
            EXPECT_EQ (lineStarting (lines, "Target not reached"), "") << c.name << "\n" << all;

        // The host is told the same verdict and cause.
        const auto json = v.outcome.toVar();
        EXPECT_EQ (static_cast<bool> (json["targetMet"]), met) << c.name;
        EXPECT_EQ (json["targetMissReason"].toString(), juce::String (c.code == nullptr ? "" : c.code)) << c.name;
        // A void value also converts to "", so the comparison above cannot tell a missing reason
        // from an empty one. This check does.
        EXPECT_EQ (json["targetMissReason"].isVoid(), met) << c.name;
        // `juce::String` prints positive numbers without a sign, while the report writes "+0.4",
        // so the plus is removed before comparing.
        EXPECT_EQ (juce::String (static_cast<double> (json["deviationLu"]), 1),
                   juce::String (c.deviation).trimCharactersAtStart ("+"))
            << c.name;
    }
}

TEST (ExportReport, DeviationIsDecidedAsPrinted)
{
    // The verdict follows the printed deviation, which is the printed
    // loudness minus the printed target; a deviation that rounds to nothing
    // carries no minus sign.
    struct Case
    {
        float targetLufs, measuredLufs;
        const char* integrated;
        const char* deviation;
        bool pass;
    };
    // The cases sit around the edge between 0.2, which passes, and 0.3, which does not. For
    // example, -13.75 is to print as -13.7, giving +0.3 and a miss, while -14.24 prints as -14.2,
    // giving -0.2 and a pass.
    const Case cases[] = {
        {-14.0f, -14.16f, "-14.2", "-0.2", true},  {-14.0f, -14.24f, "-14.2", "-0.2", true},
        {-14.0f, -14.04f, "-14.0", "+0.0", true},  {-14.0f, -13.96f, "-14.0", "+0.0", true},
        {-14.0f, -13.75f, "-13.7", "+0.3", false}, {-14.0f, -14.26f, "-14.3", "-0.3", false},
        {-14.0f, -13.84f, "-13.8", "+0.2", true},  {-9.0f, -9.04f, "-9.0", "+0.0", true},
        {-23.0f, -22.75f, "-22.7", "+0.3", false}, {-14.0f, -14.0f, "-14.0", "+0.0", true},
    };
    for (const auto& c : cases)
    {
        // Two decimals for the measured value, as -14.16 and -14.24 would otherwise get the same
        // label.
        const auto name = juce::String (c.measuredLufs, 2) + " against " + juce::String (c.targetLufs, 1);
        // Figures and verdict must not depend on matching; only the explanation line may differ
        // between the two runs.
        for (const bool matched : {false, true})
        {
            auto v = sampleValues();
            v.outcome.targetLufs = c.targetLufs;
            v.outcome.stats.measured.lufs = c.measuredLufs;
            v.outcome.normalizeActive = matched;
            v.outcome.matchStop = Stop::HeadroomBound;
            const auto lines = juce::StringArray::fromLines (ExportReport::build (v));
            const auto all = lines.joinIntoString ("\n");
            EXPECT_EQ (lineStarting (lines, "Integrated LUFS: "), "Integrated LUFS: " + juce::String (c.integrated))
                << name;
            EXPECT_EQ (lineStarting (lines, "Target Deviation: "),
                       "Target Deviation: " + juce::String (c.deviation) + " LU")
                << name;
            EXPECT_EQ (lineStarting (lines, "Target Result: "),
                       "Target Result: " + juce::String (c.pass ? "PASS" : kAttention))
                << name;
            EXPECT_EQ (lineStarting (lines, "Target not reached").isNotEmpty(), matched && ! c.pass) << name << "\n"
                                                                                                     << all;
            // The trailing space ties the search to a figure followed by its unit, such as "-0.0
            // LU".
            EXPECT_FALSE (all.contains ("-0.0 ")) << name << "\n" << all;

            // The three printed figures agree with each other.
            const double target =
                lineStarting (lines, "Target LUFS: ").fromFirstOccurrenceOf (": ", false, false).getDoubleValue();
            const double integrated = juce::String (c.integrated).getDoubleValue();
            // The tolerance only absorbs binary rounding: -14.2 minus -14.0 is not exactly -0.2 in
            // a double.
            EXPECT_NEAR (integrated - target, juce::String (c.deviation).getDoubleValue(), 1.0e-9) << name;

            const auto json = v.outcome.toVar();
            EXPECT_EQ (static_cast<bool> (json["targetMet"]), c.pass) << name;
            // So tight a tolerance requires the host's number to be the rounded one: for -14.16
            // the raw difference of -0.16 would be 0.04 off and fail.
            EXPECT_NEAR (static_cast<double> (json["deviationLu"]), juce::String (c.deviation).getDoubleValue(), 1.0e-9)
                << name;
        }
    }
}
