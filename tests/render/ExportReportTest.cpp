#include "render/ExportReport.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::ExportReport;
using Kind = lathewise::ExportFormat::Kind;

namespace
{
ExportReport::Values sampleValues()
{
    ExportReport::Values v;
    v.metadata.title = "Night Drive";
    v.metadata.artist = "The Lathes";
    v.sourceName = "night drive.wav";
    v.outputName = "night drive (master).wav";
    v.presetName = "GENRE / EDM + Loud";
    v.targetLufs = -14.0f;
    v.measuredLufs = -14.2f;
    v.truePeakDb = -1.13f;
    v.samplePeakDb = -1.5f;
    v.maxGainReductionDb = 2.26f;
    v.finalCharacter = 3;
    v.date = juce::Time (2026, 11, 15, 21, 5, 9);
    return v;
}
} // namespace

TEST (ExportReport, LinesInOrder)
{
    const auto lines = juce::StringArray::fromLines (ExportReport::build (sampleValues()));
    const juce::StringArray expected{
        "Lathewise Export Report",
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

TEST (ExportReport, VariantLines)
{
    struct Case
    {
        const char* name;
        void (*edit) (ExportReport::Values&);
        const char* expectedLine;
    };
    const Case cases[] = {
        {"resampled",
         [] (ExportReport::Values& v)
         {
             v.deliveryRate = 48000.0;
             v.resampled = true;
         },
         "Delivered format: WAV - 24-bit (studio) @ 48.0 kHz (converted from 44.1 kHz)"},
        {"above target", [] (ExportReport::Values& v) { v.measuredLufs = -13.7f; }, "Target Deviation: +0.3 LU"},
        {"attention", [] (ExportReport::Values& v) { v.measuredLufs = -13.7f; },
         "Target Result: ATTENTION - use Match Level to hit the selected target"},
        {"exactly on target", [] (ExportReport::Values& v) { v.measuredLufs = -14.0f; }, "Target Deviation: +0.0 LU"},
        {"true peak not enforced", [] (ExportReport::Values& v) { v.useTruePeak = false; },
         "True-Peak Result: TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"},
        {"clean and safe", [] (ExportReport::Values& v) { v.finalCharacter = 0; }, "Final Character: Clean & Safe"},
        {"unknown character", [] (ExportReport::Values& v) { v.finalCharacter = 9; }, "Final Character: Clean & Safe"},
        {"matched", [] (ExportReport::Values& v) { v.normalizeActive = true; }, "Loudness Match: Applied"},
        {"lossy headroom", [] (ExportReport::Values& v) { v.kind = Kind::Mp3; },
         "Lossy headroom: ceiling lowered 1.0 dB before encoding; decoded peaks verified separately"},
    };
    for (const auto& c : cases)
    {
        auto values = sampleValues();
        c.edit (values);
        const auto lines = juce::StringArray::fromLines (ExportReport::build (values));
        EXPECT_TRUE (lines.contains (c.expectedLine)) << c.name << "\n" << lines.joinIntoString ("\n");
    }
    EXPECT_FALSE (ExportReport::build (sampleValues()).contains ("Lossy headroom")) << "WAV has no lossy line";
}

TEST (ExportReport, FileNameAndCrLfLineEnds)
{
    lathewise::test::TempFolder temp;
    const auto audio = temp.file ("master.wav");
    const auto report = ExportReport::fileFor (audio);
    EXPECT_EQ (report, temp.file ("master.wav.txt"));

    ASSERT_TRUE (ExportReport::write (report, ExportReport::build (sampleValues())));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (report.loadFileAsData (bytes));
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("Lathewise Export Report\r\n")) << "no byte-order mark, CR LF line ends";
    EXPECT_TRUE (text.endsWith ("not pre-encode PCM.\r\n"));
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line end is CR LF";
}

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
        {"true-peak correction", [] (ExportReport::Values& v) { v.truePeakCorrectionDb = 0.35f; },
         "True-peak correction", "True Peak: -1.1 dBTP",
         "True-peak correction: limiter ceiling lowered 0.35 dB to hold the requested ceiling on the decoded audio"},
        {"no correction", [] (ExportReport::Values& v) { v.truePeakCorrectionDb = 0.0f; }, "True-peak correction",
         nullptr, nullptr},
        {"matching stopped at the headroom bound",
         [] (ExportReport::Values& v)
         {
             v.normalizeActive = true;
             v.stoppedAtHeadroomBound = true;
             v.targetLufs = -9.0f;
             v.measuredLufs = -11.3f;
         },
         "Target not reached", "Target Result: ATTENTION - use Match Level to hit the selected target",
         "Target not reached: the master stopped 2.3 LU below the target to keep limiting within 3 dB; a louder "
         "target needs a preset or drive that adds density before the limiter"},
        {"matching reached the target", [] (ExportReport::Values& v) { v.normalizeActive = true; },
         "Target not reached", nullptr, nullptr},
        {"bound reached within the pass tolerance",
         [] (ExportReport::Values& v)
         {
             v.normalizeActive = true;
             v.stoppedAtHeadroomBound = true;
         },
         "Target not reached", nullptr, nullptr},
        {"matching off",
         [] (ExportReport::Values& v)
         {
             v.stoppedAtHeadroomBound = true;
             v.measuredLufs = -16.0f;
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
        ASSERT_GT (found, 0) << c.name << "\n" << lines.joinIntoString ("\n");
        EXPECT_EQ (lines[found], c.expectedLine) << c.name;
        EXPECT_EQ (lines[found - 1], c.previousLine) << c.name;
        EXPECT_EQ (lines.size(), juce::StringArray::fromLines (ExportReport::build (sampleValues())).size() + 1)
            << c.name << ": one line added, none lost";
    }
}
