#pragma once

#include "audio/TrackMetadata.h"
#include "metering/LoudnessAnalyzer.h"
#include "render/ExportFormat.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>

namespace lathewise
{
class AudioFileManager;

/** Renders a whole song offline through the mastering chain: in 2048-frame
    blocks with the chain's delay compensated, with loudness matching to a
    target, and as a verified delivery file with its export report. Holds no
    state; every call builds its own processor and meter and destroys them
    before returning. */
class OfflineRenderer
{
public:
    /** Takes a fraction from 0 to 1; may be empty. */
    using ProgressFunction = std::function<void (float)>;
    /** Returns true to stop; may be empty. */
    using CancelFunction = std::function<bool ()>;
    /** Receives frames startSample .. startSample + numSamples - 1 of both
        channels of a rendered block, time-aligned with the source; returning
        false aborts the render. */
    using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int startSample, int numSamples)>;

    /** What and where to deliver. */
    struct Options
    {
        juce::File outputFile;
        bool writeReport = true;
        juce::String presetName;
        TrackMetadata metadata;
        double targetSampleRate = 0.0; // Hz; 0 or less keeps the source rate
        ExportFormat::Kind format = ExportFormat::Kind::Wav;
        int qualityIndex = 0;
    };

    /** Figures of a render (later: of the delivered audio). */
    struct RenderStats
    {
        LoudnessAnalyzer::Result measured;
        float maxGainReductionDb = 0.0f; // largest true-peak limiter reduction, dB
    };

    static constexpr int kBlockFrames = 2048;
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
    static constexpr const char* kNoMusicForLoudnessMessage = "Add a music file first, then match its loudness.";

    /** Renders, verifies and delivers the master described by options. settings
        is the render's own copy. On false, error holds the reason. */
    static bool render (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                        ParameterState settings, const Options& options, juce::String& error, ProgressFunction progress,
                        CancelFunction cancel);
    static bool render (const AudioFileManager& audio, ParameterState settings, const Options& options,
                        juce::String& error, ProgressFunction progress, CancelFunction cancel);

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

private:
    friend class OfflineRendererTestAccess; // the render-engine tests drive the block loop directly

    /** The block loop: the source through a fresh chain, the chain's delay
        compensated, every aligned block to the sink, progress after each block,
        cancel polled before the start and before each block. Writes stats only
        on success. */
    static bool processMasterBlocks (const juce::AudioBuffer<float>& source, double sampleRate,
                                     const ParameterState& settings, RenderStats& stats, const BlockSink& sink,
                                     const ProgressFunction& progress, const CancelFunction& cancel);

    /** Loudness matching with progress over its passes (quarters of 0..1). */
    static bool resolveLoudnessInternal (const juce::AudioBuffer<float>& source, double sampleRate,
                                         ParameterState& settings, juce::String& error, const CancelFunction& cancel,
                                         ProgressFunction progress);
};
} // namespace lathewise
