#include "MasteringAdvisor.h"

#include <cmath>

namespace lathewise
{
bool MasteringAdvisor::isUsable (const LoudnessReading& result)
{
    return std::isfinite (result.lufs) && std::isfinite (result.truePeak) && std::isfinite (result.samplePeak)
           && result.lufs > kMeasurableLufs;
}

bool MasteringAdvisor::isAlreadyLoud (const LoudnessReading& result)
{
    // True peak -0.5 and loudness -12 give a crest of 11.5 dB, so both bounds hold.
    return (result.truePeak - result.lufs) <= kLoudCrestDb && result.lufs >= kLoudLufs;
}

MasteringAdvisor::Decision MasteringAdvisor::decide (const LoudnessReading& result)
{
    if (! isUsable (result))
        return Decision::NotEnoughAudio;
    return isAlreadyLoud (result) ? Decision::AlreadyLoud : Decision::GentleStart;
}

juce::String MasteringAdvisor::explanation (Decision decision)
{
    switch (decision)
    {
    case Decision::GentleStart:
        return kGentleStartExplanation;
    case Decision::AlreadyLoud:
        return kAlreadyLoudExplanation;
    case Decision::NotEnoughAudio:
        return kNotEnoughAudioExplanation;
    }
    return {};
}

MasteringAdvisor::Decision MasteringAdvisor::applyEasyFix (ParameterState& settings, const LoudnessReading& result)
{
    const Decision decision = decide (result);

    if (decision == Decision::AlreadyLoud)
    {
        // Neutral processing; the song's own switches and the loudness target stay.
        settings = settings.neutralKeeping (ParameterState::kKeepSongSwitches | ParameterState::kKeepLoudnessTarget);
        settings.useTruePeak = false;
    }
    else if (decision == Decision::GentleStart)
    {
        settings.applyQuickFixHumanize();
        settings.normalizeActive = true;
        settings.normalizeGainDb = startGainDb (settings, result);
    }
    return decision;
}

float MasteringAdvisor::startGainDb (const ParameterState& settings, const LoudnessReading& result)
{
    const float towardsCeiling = (settings.ceilingDb + kPeakAboveCeilingDb) - result.truePeak - settings.masterVolDb;
    const float towardsTarget = settings.targetLufs - (result.lufs + settings.masterVolDb);
    const float gain = towardsCeiling < towardsTarget ? towardsCeiling : towardsTarget;
    return gain > kMaxStartGainDb ? kMaxStartGainDb : gain < -kMaxStartGainDb ? -kMaxStartGainDb : gain;
}
} // namespace lathewise
