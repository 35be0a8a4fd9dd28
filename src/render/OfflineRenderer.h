#pragma once

#include "audio/TrackMetadata.h"
#include "metering/LoudnessAnalyzer.h"
#include "render/ExportFormat.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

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
    using CancelFunction = std::function<bool()>;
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
    /** Largest copy of the chain's output before the loudness-match gain that a
        matched export keeps for its later passes (two float channels of the
        song plus the chain's delay): 1 GiB, 134,217,728 frames, about 50 minutes
        at 44.1 kHz or 11.6 minutes at 192 kHz. Longer songs render every pass
        through the whole chain. */
    static constexpr int64_t kPreGainCacheMaxBytes = int64_t{1} << 30;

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

    /** The chain's output before the loudness-match gain for the whole song and
        its delay, recorded by the first pass of an export and replayed by the
        later passes, which run only the stages from the gain onward. Every
        pass of an export differs from the others only in settings read from
        the gain onward, so the replayed passes deliver the same samples as
        passes through the whole chain. */
    struct PreGainCache
    {
        /** Both channels of every block before the loudness-match gain, at the
            block's render position (the song plus the chain's delay). */
        juce::AudioBuffer<float> audio;
        /** Per block: the buffer was still marked as cleared at the gain (no
            stage before it wrote to the silence), which the stages from the
            gain onward look at. */
        std::vector<bool> clearedBlocks;
        /** What the recording pass rendered. */
        const juce::AudioBuffer<float>* source = nullptr;
        double sampleRate = 0.0;
        ParameterState settings;
        bool recorded = false;
        /** Longer than kPreGainCacheMaxBytes allows, or out of memory: every
            pass runs the whole chain. */
        bool unavailable = false;

        /** The frames the last replaying pass with loudness matching on (a
            verification pass) delivered, time-aligned, with its statistics and
            settings. When matching ends on a verified pass the delivery render
            has that pass's settings and hands these frames on instead of
            running the stages after the gain once more. Kept only while it
            fits beside the recording within kPreGainCacheMaxBytes. */
        juce::AudioBuffer<float> master;
        ParameterState masterSettings;
        RenderStats masterStats;
        bool masterRecorded = false;
        bool masterUnavailable = false;

        /** True when a render of src at rate with s may replay the recording. */
        bool canReplay (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const;

        /** True when a render of src at rate with s would deliver the kept master. */
        bool canReplayMaster (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const;

        /** Sizes the cache for a render of totalFrames frames; false when it
            may not or cannot hold them. */
        bool allocate (int64_t totalFrames);

        /** Sizes the kept master for songFrames frames; false when it does not
            fit beside the recording or memory runs out. */
        bool allocateMaster (int64_t songFrames);
    };

    /** Hands a kept master to the sink in blocks as a render would, with
        progress and cancel polled per block, and its statistics. */
    static bool replayMaster (const PreGainCache& cache, RenderStats& stats, const BlockSink& sink,
                              const ProgressFunction& progress, const CancelFunction& cancel);

    /** render with the choice of reusing the stages before the loudness-match
        gain across the matching passes and the delivery render (the normal
        way) or running every pass through the whole chain. */
    static bool renderExport (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                              ParameterState settings, const Options& options, juce::String& error,
                              ProgressFunction progress, CancelFunction cancel, bool reuseBeforeGain);

    /** The block loop: the source through a fresh chain, the chain's delay
        compensated, every aligned block to the sink, progress after each block,
        cancel polled before the start and before each block. Writes stats only
        on success. */
    static bool processMasterBlocks (const juce::AudioBuffer<float>& source, double sampleRate,
                                     const ParameterState& settings, RenderStats& stats, const BlockSink& sink,
                                     const ProgressFunction& progress, const CancelFunction& cancel,
                                     PreGainCache* cache = nullptr);

    /** Loudness matching with progress over its passes (quarters of 0..1).
        With a cache the passes after the first replay the first one's output
        before the loudness-match gain. */
    static bool resolveLoudnessInternal (const juce::AudioBuffer<float>& source, double sampleRate,
                                         ParameterState& settings, juce::String& error, const CancelFunction& cancel,
                                         ProgressFunction progress, PreGainCache* cache = nullptr);
};
} // namespace lathewise
