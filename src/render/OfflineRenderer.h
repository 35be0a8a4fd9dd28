#pragma once

#include "metering/LoudnessAnalyzer.h"
#include "render/BlockRenderer.h"
#include "render/ExportFormat.h"
#include "render/ExportOptions.h"
#include "render/ExportOutcome.h"
#include "render/ExportPipeline.h"
#include "render/LoudnessMatcher.h"
#include "render/PreGainCache.h"
#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace lathewise
{
class AudioFileManager;

/** The face the commands use to render a whole song offline: in 2048-frame
    blocks with the chain's delay compensated (BlockRenderer), with loudness
    matching to a target (LoudnessMatcher), and as a verified delivery file with
    its export report (ExportPipeline, DeliveryVerifier). Holds no state. */
class OfflineRenderer
{
public:
    using ProgressFunction = lathewise::ProgressFunction;
    using CancelFunction = lathewise::CancelFunction;
    using BlockSink = lathewise::BlockSink;
    using RenderStats = lathewise::RenderStats;

    /** What and where to deliver. */
    using Options = ExportOptions;

    static constexpr int kBlockFrames = BlockRenderer::kBlockFrames;
    /** Where the phases of an export end on its progress scale: loudness
        matching, then the delivery render, then verification up to 1. */
    static constexpr float kMatchingProgressEnd = ExportPipeline::kMatchingProgressEnd;
    static constexpr float kRenderProgressEnd = ExportPipeline::kRenderProgressEnd;
    static constexpr int kLoudnessVerificationPasses = LoudnessMatcher::kLoudnessVerificationPasses;
    static constexpr float kLoudnessToleranceLu = LoudnessMatcher::kLoudnessToleranceLu;
    static constexpr float kLoudnessHeadroomAboveCeilingDb = LoudnessMatcher::kLoudnessHeadroomAboveCeilingDb;
    static constexpr float kHeadroomWithoutTruePeakDb = LoudnessMatcher::kHeadroomWithoutTruePeakDb;
    static constexpr float kHeadroomSlackDb = LoudnessMatcher::kHeadroomSlackDb;
    static constexpr float kMaxNormalizeGainDb = LoudnessMatcher::kMaxNormalizeGainDb;
    static constexpr int64_t kPreGainCacheMaxBytes = PreGainCache::kMaxBytes;

    static constexpr const char* kLoudnessCancelledMessage = LoudnessMatcher::kLoudnessCancelledMessage;
    static constexpr const char* kNoAudioForLoudnessMessage = LoudnessMatcher::kNoAudioForLoudnessMessage;
    static constexpr const char* kLoudnessAnalysisFailedMessage = LoudnessMatcher::kLoudnessAnalysisFailedMessage;
    static constexpr const char* kLoudnessVerificationFailedMessage =
        LoudnessMatcher::kLoudnessVerificationFailedMessage;
    static constexpr const char* kNoMusicForLoudnessMessage = "Add a music file first, then match its loudness.";

    /** Renders, verifies and delivers the master described by options. settings
        is the render's own copy. On false, error holds the reason. On true,
        delivered (when given) receives the outcome: the verification's
        figures of the delivered file (its precise true peak among them), the
        loudness verdict's facts and what was delivered. */
    static bool render (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                        ParameterState settings, const Options& options, juce::String& error, ProgressFunction progress,
                        CancelFunction cancel, ExportOutcome* delivered = nullptr);
    static bool render (const AudioFileManager& audio, ParameterState settings, const Options& options,
                        juce::String& error, ProgressFunction progress, CancelFunction cancel,
                        ExportOutcome* delivered = nullptr);

    /** Decodes a delivered file completely, checks it and measures it. */
    static bool verifyDelivery (const juce::File& file, ExportFormat::Kind kind, double sampleRate,
                                long long expectedFrames, LoudnessAnalyzer::Result& measured, juce::String& error,
                                ProgressFunction progress, CancelFunction cancel);

    /** The export report beside an audio file: its full name plus ".txt". */
    static juce::File reportFileFor (const juce::File& audioFile);

    /** Renders the source through the chain into output (2 channels, as many
        frames as the source). On false, output is left empty. */
    static bool renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                const ParameterState& settings, juce::AudioBuffer<float>& output, RenderStats& stats,
                                ProgressFunction progress, CancelFunction cancel);

    /** Sets settings.normalizeGainDb so that the rendered master reaches
        targetLufs within the true-peak headroom. */
    static bool resolveLoudness (const AudioFileManager& audio, ParameterState& settings, juce::String& error,
                                 CancelFunction cancel);
    static bool resolveLoudness (const juce::AudioBuffer<float>& source, double sampleRate, ParameterState& settings,
                                 juce::String& error, CancelFunction cancel);
};
} // namespace lathewise
