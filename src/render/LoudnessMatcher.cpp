#include "LoudnessMatcher.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
/** Progress share of each loudness-matching pass: the measuring pass and three verifications. */
constexpr float kLoudnessPassShare = 0.25f;
} // namespace

bool LoudnessMatcher::resolve (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                               juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                               PreGainCache* cache)
{
    const auto cancelled = [&cancel] { return cancel && cancel(); };

    if (cancelled())
    {
        error = kLoudnessCancelledMessage;
        return false;
    }
    if (! (sampleRate > 0.0) || source.getNumSamples() < 1 || source.getNumChannels() < 1)
    {
        error = kNoAudioForLoudnessMessage;
        return false;
    }
    if (! settings.normalizeActive)
    {
        if (progress)
            progress (1.0f);
        return true;
    }

    // Pass p fills the quarter p of the matching's progress.
    const auto passProgress = [&progress] (int pass) -> ProgressFunction
    {
        if (! progress)
            return {};
        return [&progress, pass] (float x) { progress ((x + static_cast<float> (pass)) * kLoudnessPassShare); };
    };

    // Measuring pass: the master without any loudness-match gain. With the
    // true-peak target off the limiter holds its 0 dBTP emergency ceiling, so
    // the measured true peak is the unnormalised master's.
    ParameterState unnormalised = settings;
    unnormalised.normalizeActive = false;
    unnormalised.normalizeGainDb = 0.0f;
    unnormalised.useTruePeak = false;
    RenderStats measuring;
    if (! BlockRenderer::process (source, sampleRate, unnormalised, measuring, {}, passProgress (0), cancel, cache))
    {
        error = cancelled() ? kLoudnessCancelledMessage : kLoudnessAnalysisFailedMessage;
        return false;
    }

    const float unnormalisedTruePeak = measuring.measured.truePeak;
    const float unnormalisedLufs = measuring.measured.lufs;
    const float headroom = settings.useTruePeak
                               ? (settings.ceilingDb + kLoudnessHeadroomAboveCeilingDb) - unnormalisedTruePeak
                               : kHeadroomWithoutTruePeakDb;
    const float wanted = settings.targetLufs - unnormalisedLufs;
    const float first = (std::isnan (headroom) || std::isnan (wanted)) ? wanted : std::min (headroom, wanted);
    settings.normalizeGainDb = std::clamp (first, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);

    const float bound = headroom + kHeadroomSlackDb;
    for (int pass = 1; pass <= kLoudnessVerificationPasses; ++pass)
    {
        RenderStats verifying;
        if (! BlockRenderer::process (source, sampleRate, settings, verifying, {}, passProgress (pass), cancel, cache))
        {
            error = cancelled() ? kLoudnessCancelledMessage : kLoudnessVerificationFailedMessage;
            return false;
        }
        const float missing = settings.targetLufs - verifying.measured.lufs;
        if (std::abs (missing) <= kLoudnessToleranceLu)
            break;
        const float candidate = missing + settings.normalizeGainDb;
        if (candidate > bound)
            break;
        settings.normalizeGainDb = std::clamp (candidate, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);
    }

    if (progress)
        progress (1.0f);
    return true;
}

} // namespace lathewise
