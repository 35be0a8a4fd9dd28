#include "LoudnessMatcher.h"

#include "render/LoudnessForecast.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lathewise
{
namespace
{
/** Progress share of each loudness-matching pass: the measuring pass and three verifications. */
constexpr float kLoudnessPassShare = 0.25f;
/** Forecasts of the first verification pass, the unity one aside: the first
    gain's, whose secant through the measuring pass gives the gain the pass
    is rendered with when the first misses. That gain itself is not forecast
    again: on every song tried it landed within the tolerance, where a
    forecast costs about a sixth of a pass. */
constexpr int kForecasts = 1;
/** A forecast this close to the target keeps its gain. */
constexpr float kForecastToleranceLu = LoudnessMatcher::kLoudnessToleranceLu - 0.025f;
/** A secant through two gains closer than this is taken as slope 1. */
constexpr float kMinSecantSpanDb = 0.25f;
/** The forecasts' slope of loudness against gain is trusted within these. */
constexpr float kMinSlope = 0.25f;
constexpr float kMaxSlope = 1.5f;

/** Matchings started (on any thread). */
std::atomic<int64_t> matchingCount{0};

/** Pass p fills the quarter p of the matching's progress. */
LoudnessMatcher::ProgressFunction passProgress (const LoudnessMatcher::ProgressFunction& progress, int pass)
{
    if (! progress)
        return {};
    return [&progress, pass] (float x) { progress ((x + static_cast<float> (pass)) * kLoudnessPassShare); };
}

/** The settings of a measuring pass: the master without any loudness-match
    gain. With the true-peak target off the limiter holds its 0 dBTP emergency
    ceiling, so the measured true peak is the unnormalised master's. */
ParameterState measuringSettings (ParameterState settings)
{
    settings.normalizeActive = false;
    settings.normalizeGainDb = 0.0f;
    settings.useTruePeak = false;
    return settings;
}

/** The gain the first verification pass is rendered with, from forecasts on
    a sample of the recording: the measured loudness plus how far the sample
    moves from the measuring pass's settings to the pass's. The first gain
    stays when its forecast lands well within the tolerance; otherwise the
    gain follows the secant through the forecasts and the measuring pass
    itself, within the gain's range and the headroom. Any forecast that reads
    nothing leaves the gain as it was. The passes that follow measure the
    whole master as before: a forecast that misses costs a pass, never a
    delivery off its target. */
float forecastGain (const PreGainCache& cache, double sampleRate, const ParameterState& settings, float measuredLufs,
                    float bound, const LoudnessMatcher::CancelFunction& cancel)
{
    const float first = settings.normalizeGainDb;
    const float unity = LoudnessForecast::loudnessOf (cache, sampleRate, measuringSettings (settings), cancel);
    if (std::isnan (unity) || std::isnan (measuredLufs))
        return first;
    const float highest = std::isnan (bound) ? LoudnessMatcher::kMaxNormalizeGainDb
                                             : std::clamp (bound, -LoudnessMatcher::kMaxNormalizeGainDb,
                                                           LoudnessMatcher::kMaxNormalizeGainDb);
    auto trial = settings;
    float previousGain = 0.0f, previousLufs = measuredLufs;
    for (int forecast = 0; forecast < kForecasts; ++forecast)
    {
        const float sample = LoudnessForecast::loudnessOf (cache, sampleRate, trial, cancel);
        if (std::isnan (sample))
            return first;
        const float predicted = measuredLufs + (sample - unity);
        const float missing = settings.targetLufs - predicted;
        if (std::abs (missing) <= kForecastToleranceLu)
            break;
        const float gain = trial.normalizeGainDb;
        const float span = gain - previousGain;
        const float slope = std::abs (span) >= kMinSecantSpanDb ? (predicted - previousLufs) / span : 1.0f;
        previousGain = gain;
        previousLufs = predicted;
        const float next = std::clamp (gain + missing / std::clamp (slope, kMinSlope, kMaxSlope),
                                       -LoudnessMatcher::kMaxNormalizeGainDb, highest);
        if (next == gain)
            break;
        trial.normalizeGainDb = next;
    }
    return trial.normalizeGainDb;
}
} // namespace

bool LoudnessMatcher::resolve (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                               juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                               PreGainCache* cache, Outcome* outcome, const PassSink& passSink,
                               const RenderStats* measured)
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

    matchingCount.fetch_add (1, std::memory_order_relaxed);
    RenderStats measuring;
    if (measured != nullptr)
        measuring = *measured;
    else if (! measure (source, sampleRate, settings, cache, measuring, nullptr, passProgress (progress, 0), cancel))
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
    if (cache != nullptr && LoudnessForecast::canForecast (*cache, source, sampleRate, settings))
        settings.normalizeGainDb = forecastGain (*cache, sampleRate, settings, unnormalisedLufs, headroom, cancel);

    Outcome local;
    auto& result = outcome != nullptr ? *outcome : local;
    result.headroomDb = headroom;
    result.stop = Stop::Reached;
    return refine (source, sampleRate, settings, error, cancel, progress, cache, result, passSink);
}

bool LoudnessMatcher::measure (const juce::AudioBuffer<float>& source, double sampleRate,
                               const ParameterState& settings, PreGainCache* cache, RenderStats& measured,
                               StreamingMeterProcessor::Histogram* blocks, const ProgressFunction& progress,
                               const CancelFunction& cancel)
{
    // It reads the loudness and the true peak; the verification passes read
    // the loudness alone.
    return BlockRenderer::process (source, sampleRate, measuringSettings (settings), measured, {}, progress, cancel,
                                   cache, StreamingMeterProcessor::kIntegrated | StreamingMeterProcessor::kTruePeak,
                                   blocks);
}

bool LoudnessMatcher::sameMeasuringPass (const ParameterState& a, const ParameterState& b)
{
    auto aligned = measuringSettings (b);
    aligned.targetLufs = a.targetLufs;
    aligned.ceilingDb = a.ceilingDb; // held by the limiter only with the true-peak target
    return measuringSettings (a) == aligned;
}

int64_t LoudnessMatcher::matchingsStarted() noexcept
{
    return matchingCount.load (std::memory_order_relaxed);
}

bool LoudnessMatcher::refine (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                              juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                              PreGainCache* cache, Outcome& outcome, const PassSink& passSink)
{
    outcome.verified = false;
    const float bound = outcome.headroomDb + kHeadroomSlackDb;
    // The bound is the 3 dB rule only while it lies inside the gain's own
    // range; beyond it the +-24 dB limit is what holds the gain.
    const Stop atBound = bound < kMaxNormalizeGainDb ? Stop::HeadroomBound : Stop::GainLimit;
    outcome.stop = Stop::PassesExhausted;
    for (int pass = 1; pass <= kLoudnessVerificationPasses; ++pass)
    {
        RenderStats verifying;
        const auto sink = passSink ? passSink() : BlockRenderer::BlockSink{};
        if (! BlockRenderer::process (source, sampleRate, settings, verifying, sink, passProgress (progress, pass),
                                      cancel, cache, StreamingMeterProcessor::kIntegrated))
        {
            error = (cancel && cancel()) ? kLoudnessCancelledMessage : kLoudnessVerificationFailedMessage;
            return false;
        }
        outcome.lastPassSettings = settings;
        outcome.lastPass = verifying;
        outcome.verified = true;
        const float missing = settings.targetLufs - verifying.measured.lufs;
        if (std::abs (missing) <= kLoudnessToleranceLu)
        {
            outcome.stop = Stop::Reached;
            break;
        }
        const float candidate = missing + settings.normalizeGainDb;
        if (candidate > bound)
        {
            outcome.stop = atBound;
            break;
        }
        const float clamped = std::clamp (candidate, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);
        settings.normalizeGainDb = clamped;
        // A clamped correction cannot close the gap, however many passes follow.
        outcome.stop = clamped != candidate ? Stop::GainLimit : Stop::PassesExhausted;
    }
    if (outcome.stop != Stop::Reached && ! (outcome.lastPass.measured.lufs > LoudnessAnalyzer::kNoLoudnessLufs))
        outcome.stop = Stop::Silent;

    if (progress)
        progress (1.0f);
    return true;
}
} // namespace lathewise
