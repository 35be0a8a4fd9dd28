#include "ExportReport.h"

#include "render/LoudnessVerdict.h"
#include "settings/ParameterState.h"
#include "io/TextFileWriter.h"
#include "io/Utf8Text.h"

#include <cstdlib>

namespace lathewise
{
namespace
{
// Trailing zeros stay, so -1.0 with two decimals prints as -1.00; kiloHertz strips them itself.
juce::String fixed (double value, int decimals)
{
    return juce::String (value, decimals);
}

/** A rate in kHz with as many decimals as it needs, at least one: 44.1,
    48.0, 11.025, 22.05 (one decimal would print 11.025 kHz as 11.0). */
juce::String kiloHertz (double rateHz)
{
    // Three decimals resolve a rate to 1 Hz: 44100 starts as 44.100 and 11025 as 11.025.
    auto text = fixed (rateHz / 1000.0, 3);
    // The length test keeps one digit after the point: 44.100 shrinks to 44.1, while 48.000 stops
    // at 48.0 instead of losing its last zero.
    while (text.endsWithChar ('0') && text.fromLastOccurrenceOf (".", false, false).length() > 1)
        text = text.dropLastCharacters (1);
    return text + " kHz";
}

/** A loudness figure as the report prints it, rounded as the verdict rounds it. */
juce::String loudness (float lufs)
{
    return LoudnessVerdict::textOfTenths (LoudnessVerdict::tenthsOf (lufs), false);
}

/** What the delivery did to the matched master before it was decoded again. */
juce::String stepsAfterMatching (const ExportReport::Values& v)
{
    // Empty for a lossless delivery at the source rate; with both steps it reads " after its
    // sample-rate conversion and encoding". The leading space lets the caller append it directly.
    juce::StringArray steps;
    if (v.resampled)
        steps.add ("sample-rate conversion");
    if (ExportFormat::isLossy (v.outcome.kind))
        steps.add ("encoding");
    return steps.isEmpty() ? juce::String() : " after its " + steps.joinIntoString (" and ");
}

/** The line under a missed target when matching ran: the cause that held,
    in words that fit the figures around it. The 3 dB rule bounds the true
    peak of the master without the gain plus the gain, not the limiter's gain
    reduction, which can be larger (or nothing, when the stages before the
    limiter hold the peaks). */
juce::String missExplanation (const ExportReport::Values& v, const LoudnessVerdict& verdict)
{
    // The words below and above carry the direction, so the number is made positive first.
    const auto by = LoudnessVerdict::textOfTenths (std::abs (verdict.deviationTenths), false) + " LU "
                    + (verdict.deviationTenths < 0 ? "below" : "above");
    // A negative number brings its own minus sign; the plus has to be added, so 2.3 reads +2.3 dB.
    const auto gain = (v.outcome.normalizeGainDb >= 0.0f ? "+" : "") + fixed (v.outcome.normalizeGainDb, 1) + " dB";
    switch (verdict.missReason)
    {
    case LoudnessVerdict::MissReason::HeadroomBound:
        return "Target not reached: the master stopped " + by + " the target at a loudness-match gain of " + gain
               + ", the most the headroom rule allows (the master's true peak without the gain, raised by the gain, "
                 "may "
                 "reach 3 dB above the ceiling); a louder target needs a preset or drive that adds density before the "
                 "limiter";
    case LoudnessVerdict::MissReason::GainLimit:
        return "Target not reached: the master stopped " + by + " the target at a loudness-match gain of " + gain
               + ", the largest the loudness match applies";
    case LoudnessVerdict::MissReason::PassesExhausted:
        return "Target not reached: loudness matching used all its verification passes and the master ended " + by
               + " the target";
    // Leaves out the distance and the gain, since there was no loudness to match.
    case LoudnessVerdict::MissReason::Silent:
        return juce::String ("Target not reached: no passage of the master is loud enough to measure, so there was "
                             "no loudness to match");
    case LoudnessVerdict::MissReason::DeliveryDiffers:
        return "Target not reached: loudness matching met the target, but the delivered file decodes " + by + " it"
               + stepsAfterMatching (v);
    // An empty text makes build leave the line out.
    case LoudnessVerdict::MissReason::None:
    case LoudnessVerdict::MissReason::NotRequested:
        break;
    }
    return {};
}
} // namespace

juce::String ExportReport::build (const Values& v)
{
    juce::StringArray lines;
    lines.add ("Lathewise Export Report");
    lines.add ("Engine version: " + v.version);
    lines.add ("Title: " + Utf8Text::oneLine (v.metadata.title));
    lines.add ("Artist: " + Utf8Text::oneLine (v.metadata.artist));
    lines.add ("Album: " + Utf8Text::oneLine (v.metadata.album));
    lines.add ("Source file: " + Utf8Text::oneLine (v.sourceName));
    lines.add ("Output: " + Utf8Text::oneLine (v.outputName));
    lines.add ("Verification: decoded completed file; stereo, sample rate, duration, finite samples checked");
    lines.add (
        "Delivered format: " + ExportFormat::describe (v.outcome.kind, v.outcome.qualityIndex, v.outcome.sampleRate)
        + " @ " + kiloHertz (v.outcome.sampleRate)
        + (v.resampled ? " (converted from " + kiloHertz (v.sourceRate) + ")" : juce::String (" (source rate)")));
    lines.add ("Preset: " + Utf8Text::oneLine (v.presetName));
    lines.add ("Target LUFS: " + loudness (v.outcome.targetLufs));
    lines.add ("Integrated LUFS: " + loudness (v.outcome.stats.measured.lufs));
    lines.add (juce::String ("Loudness Match: ") + (v.outcome.normalizeActive ? "Applied" : "Not applied"));
    if (v.note.isNotEmpty())
        lines.add (Utf8Text::oneLine (v.note));

    const auto verdict = v.outcome.verdict();
    lines.add ("Target Deviation: " + verdict.deviationText() + " LU");
    lines.add (juce::String ("Target Result: ")
               + (verdict.targetMet ? "PASS" : "ATTENTION - use Match Level to hit the selected target"));
    if (const auto explanation = missExplanation (v, verdict); explanation.isNotEmpty())
        lines.add (explanation);

    if (ExportFormat::isLossy (v.outcome.kind))
        lines.add ("Lossy headroom: ceiling lowered " + fixed (v.outcome.lossyHeadroomDb, 1)
                   + " dB before encoding; decoded peaks verified separately");

    lines.add ("Requested ceiling: " + fixed (v.outcome.requestedCeilingDb, 2) + " dBTP");
    lines.add ("True Peak: " + fixed (v.outcome.stats.measured.truePeak, 1) + " dBTP");
    if (v.outcome.truePeakCorrectionDb > 0.0f)
        lines.add ("True-peak correction: limiter ceiling lowered " + fixed (v.outcome.truePeakCorrectionDb, 2)
                   + (v.outcome.useTruePeak ? " dB to hold the requested ceiling on the decoded audio"
                                            : " dB to hold the 0.0 dBTP emergency ceiling on the decoded audio"));
    lines.add (juce::String ("True-Peak Result: ")
               + (v.outcome.useTruePeak ? "PASS" : "TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"));
    lines.add ("Sample Peak: " + fixed (v.outcome.stats.measured.samplePeak, 1) + " dBFS");
    lines.add ("Limiter max gain reduction: " + fixed (v.outcome.stats.maxGainReductionDb, 1) + " dB");
    if (v.outcome.reference.has_value())
        lines.add (v.outcome.reference->reportLine());
    lines.add ("Final Character: " + finalCharacterLabel (v.finalCharacter));
    lines.add ("Date: " + v.date.toString (true, true, true, false));
    lines.add ("Note: report measurements describe decoded delivery audio, not pre-encode PCM.");
    return lines.joinIntoString ("\n") + "\n";
}

// Keeping the audio extension, as in song.wav.txt, separates the reports of song.wav and
// song.flac. ExportRun asks for this name both when it creates the temporary file and when it
// places the report, so the result must depend on the audio file alone.
juce::File ExportReport::fileFor (const juce::File& audioFile)
{
    return audioFile.getSiblingFile (audioFile.getFileName() + ".txt");
}

// On false, ExportRun::writeReport fails the delivery and discards the temporary master as well.
bool ExportReport::write (const juce::File& file, const juce::String& text)
{
    return TextFileWriter::writeInto (file, text, "\r\n");
}
} // namespace lathewise
