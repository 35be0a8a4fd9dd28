#pragma once

#include "render/BlockRenderer.h"
#include "render/PreGainCache.h"
#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace lathewise
{
/** Loudness matching: finds the loudness-match gain that brings the rendered
    master to its target within the true-peak headroom, by a measuring pass
    without the gain and up to three verification passes with it. */
class LoudnessMatcher
{
public:
    using ProgressFunction = lathewise::ProgressFunction;
    using CancelFunction = lathewise::CancelFunction;

    /** Measuring pass plus up to three verification passes. */
    static constexpr int kLoudnessVerificationPasses = 3;
    static constexpr float kLoudnessToleranceLu = 0.1f;
    /** The master's unnormalised true peak plus the gain stays this far above the ceiling at most. */
    static constexpr float kLoudnessHeadroomAboveCeilingDb = 3.0f;
    static constexpr float kHeadroomWithoutTruePeakDb = 24.0f;
    static constexpr float kHeadroomSlackDb = 0.001f;
    static constexpr float kMaxNormalizeGainDb = 24.0f;

    static constexpr const char* kLoudnessCancelledMessage = "Loudness matching canceled.";
    static constexpr const char* kNoAudioForLoudnessMessage = "No valid audio is available for loudness matching.";
    static constexpr const char* kLoudnessAnalysisFailedMessage =
        "Could not analyze the processed signal for loudness matching.";
    static constexpr const char* kLoudnessVerificationFailedMessage = "Could not verify the loudness-matched signal.";

    /** What ended the verification passes. */
    enum class Stop
    {
        /** The last pass measured within the tolerance of the target. */
        Reached,
        /** More gain would have lifted the master's unnormalised true peak
            more than 3 dB above the ceiling. */
        HeadroomBound,
        /** The gain needed lies beyond the +-24 dB the loudness-match gain may
            take (with the true-peak target off, the headroom is that limit). */
        GainLimit,
        /** The passes ran out while the gain was still being corrected; the
            last correction was stored without a render of its own. */
        PassesExhausted,
        /** The master has no gated block: there is no loudness to match. */
        Silent
    };

    /** How a matching ended. */
    struct Outcome
    {
        /** The largest loudness-match gain the headroom allows, dB. */
        float headroomDb = kHeadroomWithoutTruePeakDb;
        Stop stop = Stop::Reached;
        /** The last verification pass: its settings and what it rendered
            (the limiter's gain reduction is the one a delivery render with
            those settings would show). */
        ParameterState lastPassSettings;
        RenderStats lastPass;
        bool verified = false;
    };

    /** Where a verification pass may also deliver its master: called before
        each pass (whose settings the outcome then holds), returns the sink
        the pass feeds as well as its meter (or none). A pass whose sink
        refuses a block fails. */
    using PassSink = std::function<BlockRenderer::BlockSink()>;

    /** Sets settings.normalizeGainDb so that the rendered master reaches
        targetLufs within the true-peak headroom, with progress over its passes
        (quarters of 0..1). With a cache the passes after the first replay the
        first one's output before the loudness-match gain, and for a song long
        enough the first verification pass is rendered with the gain that
        forecasts on a sample of that output (LoudnessForecast) put on the
        target. Does nothing (but report progress 1) when normalizeActive is
        off. */
    static bool resolve (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                         juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                         PreGainCache* cache, Outcome* outcome = nullptr, const PassSink& passSink = {},
                         const RenderStats* measured = nullptr);

    /** The measuring pass of a matching: the master of settings without the
        loudness-match gain or the true-peak target (its true peak is the
        unnormalised master's), reading loudness and true peak, and blocks
        its 400 ms blocks when given. A cache is recorded as resolve's first
        pass records it, and replayed by a resolve that follows. */
    static bool measure (const juce::AudioBuffer<float>& source, double sampleRate, const ParameterState& settings,
                         PreGainCache* cache, RenderStats& measured, StreamingMeterProcessor::Histogram* blocks,
                         const ProgressFunction& progress, const CancelFunction& cancel);

    /** Whether the measuring passes of a and b render the same master: they
        differ at most in what the measuring pass sets aside (the gain, the
        true-peak target and its ceiling) or never reads (the target). */
    static bool sameMeasuringPass (const ParameterState& a, const ParameterState& b);

    /** Matchings (calls of resolve with loudness matching on) since the
        process started. */
    static int64_t matchingsStarted() noexcept;

    /** The verification passes alone, from the present settings.normalizeGainDb
        and within outcome.headroomDb: brings a master whose stages after the
        gain changed (a lowered limiter ceiling) back to its target. Updates
        outcome.stoppedAtHeadroom. */
    static bool refine (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                        juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                        PreGainCache* cache, Outcome& outcome, const PassSink& passSink = {});
};
} // namespace lathewise
