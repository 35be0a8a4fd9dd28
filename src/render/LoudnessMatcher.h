#pragma once

#include "render/BlockRenderer.h"
#include "render/PreGainCache.h"
#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace lathewise
{
/** Loudness matching: finds the loudness-match gain that brings the rendered
    master to its target within the true-peak headroom, by a measuring pass
    without the gain and up to three verification passes with it. */
class LoudnessMatcher
{
public:
    using ProgressFunction = BlockRenderer::ProgressFunction;
    using CancelFunction = BlockRenderer::CancelFunction;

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

    /** How a matching ended. */
    struct Outcome
    {
        /** The largest loudness-match gain the headroom allows, dB. */
        float headroomDb = kHeadroomWithoutTruePeakDb;
        /** The target was missed by more than the tolerance because more gain
            would have driven the limiter beyond the headroom. */
        bool stoppedAtHeadroom = false;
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
        first one's output before the loudness-match gain. Does nothing (but
        report progress 1) when normalizeActive is off. */
    static bool resolve (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                         juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                         PreGainCache* cache, Outcome* outcome = nullptr, const PassSink& passSink = {});

    /** The verification passes alone, from the present settings.normalizeGainDb
        and within outcome.headroomDb: brings a master whose stages after the
        gain changed (a lowered limiter ceiling) back to its target. Updates
        outcome.stoppedAtHeadroom. */
    static bool refine (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                        juce::String& error, const CancelFunction& cancel, const ProgressFunction& progress,
                        PreGainCache* cache, Outcome& outcome, const PassSink& passSink = {});
};
} // namespace lathewise
