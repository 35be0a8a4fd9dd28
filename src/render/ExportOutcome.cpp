#include "ExportOutcome.h"

namespace lathewise
{
LoudnessVerdict ExportOutcome::verdict() const
{
    return LoudnessVerdict::of (targetLufs, stats.measured.lufs, normalizeActive, matchStop);
}

juce::var ExportOutcome::toVar() const
{
    const auto result = verdict();
    const auto* missCode = LoudnessVerdict::codeOf (result.missReason);
    const auto& quality = ExportFormat::quality (kind, qualityIndex);
    const bool lossy = ExportFormat::isLossy (kind);
    const bool rateCapped = lossy && requestedSampleRate > sampleRate;
    const auto widened = [] (float value) { return juce::var (static_cast<double> (value)); };

    auto* object = new juce::DynamicObject();
    const juce::var outcome (object);
    object->setProperty ("targetLufs", widened (targetLufs));
    object->setProperty ("measuredLufs", widened (stats.measured.lufs));
    object->setProperty ("deviationLu", static_cast<double> (result.deviationTenths) / 10.0);
    object->setProperty ("targetMet", result.targetMet);
    object->setProperty ("targetMissReason", missCode != nullptr ? juce::var (missCode) : juce::var());
    object->setProperty ("normalizeGainDb", widened (normalizeActive ? normalizeGainDb : 0.0f));
    object->setProperty ("truePeakEnforced", useTruePeak);
    object->setProperty ("requestedCeilingDb", widened (requestedCeilingDb));
    object->setProperty ("heldCeilingDb", widened (heldCeilingDb()));
    object->setProperty ("truePeakDb", widened (stats.measured.truePeak));
    object->setProperty ("lossyHeadroomDb", widened (lossyHeadroomDb));
    object->setProperty ("truePeakCorrectionDb", widened (truePeakCorrectionDb));
    object->setProperty ("maxGainReductionDb", widened (stats.maxGainReductionDb));
    object->setProperty ("kind", ExportFormat::label (kind));
    object->setProperty ("bitDepth", lossy ? juce::var() : juce::var (quality.value));
    const int bitRate = ExportFormat::writtenBitRateKbps (kind, qualityIndex, sampleRate);
    object->setProperty ("bitRateKbps", lossy ? juce::var (bitRate) : juce::var());
    object->setProperty ("sampleRate", sampleRate);
    object->setProperty ("requestedSampleRate", rateCapped ? juce::var (requestedSampleRate) : juce::var());
    object->setProperty ("requestedBitRateKbps",
                         lossy && bitRate != quality.value ? juce::var (quality.value) : juce::var());
    if (reference.has_value())
        object->setProperty ("reference", reference->toVar());
    return outcome;
}
} // namespace lathewise
