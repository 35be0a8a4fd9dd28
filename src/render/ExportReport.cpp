#include "ExportReport.h"

#include "settings/ParameterState.h"
#include "io/TextFileWriter.h"
#include "io/Utf8Text.h"

#include <cmath>

namespace lathewise
{
namespace
{
constexpr float kTargetPassToleranceLu = 0.2f;

juce::String fixed (double value, int decimals)
{
    return juce::String (value, decimals);
}

juce::String kiloHertz (double rateHz)
{
    return fixed (rateHz / 1000.0, 1) + " kHz";
}
} // namespace

juce::String ExportReport::build (const Values& v)
{
    juce::StringArray lines;
    lines.add ("Lathewise Export Report");
    lines.add ("Title: " + Utf8Text::oneLine (v.metadata.title));
    lines.add ("Artist: " + Utf8Text::oneLine (v.metadata.artist));
    lines.add ("Album: " + Utf8Text::oneLine (v.metadata.album));
    lines.add ("Source file: " + Utf8Text::oneLine (v.sourceName));
    lines.add ("Output: " + Utf8Text::oneLine (v.outputName));
    lines.add ("Verification: decoded completed file; stereo, sample rate, duration, finite samples checked");
    lines.add (
        "Delivered format: " + ExportFormat::describe (v.kind, v.qualityIndex) + " @ " + kiloHertz (v.deliveryRate)
        + (v.resampled ? " (converted from " + kiloHertz (v.sourceRate) + ")" : juce::String (" (source rate)")));
    lines.add ("Preset: " + Utf8Text::oneLine (v.presetName));
    lines.add ("Target LUFS: " + fixed (v.targetLufs, 1));
    lines.add ("Integrated LUFS: " + fixed (v.measuredLufs, 1));
    lines.add (juce::String ("Loudness Match: ") + (v.normalizeActive ? "Applied" : "Not applied"));

    const float deviation = v.measuredLufs - v.targetLufs;
    lines.add ("Target Deviation: " + juce::String (deviation >= 0.0f ? "+" : "") + fixed (deviation, 1) + " LU");
    const bool targetMet = std::abs (deviation) <= kTargetPassToleranceLu;
    lines.add (juce::String ("Target Result: ")
               + (targetMet ? "PASS" : "ATTENTION - use Match Level to hit the selected target"));
    if (v.normalizeActive && v.stoppedAtHeadroomBound && ! targetMet && deviation < 0.0f)
        lines.add ("Target not reached: the master stopped " + fixed (-deviation, 1)
                   + " LU below the target to keep limiting within 3 dB; a louder target needs a preset or drive that "
                     "adds density before the limiter");

    if (ExportFormat::isLossy (v.kind))
        lines.add ("Lossy headroom: ceiling lowered " + fixed (v.lossyHeadroomDb, 1)
                   + " dB before encoding; decoded peaks verified separately");

    lines.add ("Requested ceiling: " + fixed (v.requestedCeilingDb, 2) + " dBTP");
    lines.add ("True Peak: " + fixed (v.truePeakDb, 1) + " dBTP");
    if (v.truePeakCorrectionDb > 0.0f)
        lines.add ("True-peak correction: limiter ceiling lowered " + fixed (v.truePeakCorrectionDb, 2)
                   + " dB to hold the requested ceiling on the decoded audio");
    lines.add (juce::String ("True-Peak Result: ")
               + (v.useTruePeak ? "PASS" : "TARGET NOT ENFORCED - 0.0 dBTP emergency safety active"));
    lines.add ("Sample Peak: " + fixed (v.samplePeakDb, 1) + " dBFS");
    lines.add ("Limiter max gain reduction: " + fixed (v.maxGainReductionDb, 1) + " dB");
    lines.add ("Final Character: " + finalCharacterLabel (v.finalCharacter));
    lines.add ("Date: " + v.date.toString (true, true, true, false));
    lines.add ("Note: report measurements describe decoded delivery audio, not pre-encode PCM.");
    return lines.joinIntoString ("\n") + "\n";
}

juce::File ExportReport::fileFor (const juce::File& audioFile)
{
    return audioFile.getSiblingFile (audioFile.getFileName() + ".txt");
}

bool ExportReport::write (const juce::File& file, const juce::String& text)
{
    return TextFileWriter::writeInto (file, text, "\r\n");
}
} // namespace lathewise
