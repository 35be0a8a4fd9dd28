#pragma once

#include "metering/StreamingMeterProcessor.h"
#include "render/PreGainCache.h"
#include "render/RenderBlocks.h"
#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace lathewise
{
/** The block render engine: a song through a fresh mastering chain in
    2048-frame blocks, the chain's delay compensated, so every block handed on
    is time-aligned with the source. Holds no state; every call builds its own
    chain and meter and destroys them before returning. */
class BlockRenderer
{
public:
    using ProgressFunction = lathewise::ProgressFunction;
    using CancelFunction = lathewise::CancelFunction;
    using BlockSink = lathewise::BlockSink;

    static constexpr int kBlockFrames = kRenderBlockFrames;

    /** The block loop: the source through a fresh chain, the chain's delay
        compensated, every aligned block to the sink, progress after each block,
        cancel polled before the start and before each block. Writes stats only
        on success. With a cache, a pass whose settings before the gain match a
        recorded pass replays the recording, and an empty cache is filled.
        readings: what the pass measures of its output
        (StreamingMeterProcessor::Readings); stats holds only those. blocks,
        when given (with kIntegrated read), receives the output's 400 ms
        blocks, for a programme of several renders gated as one. */
    static bool process (const juce::AudioBuffer<float>& source, double sampleRate, const ParameterState& settings,
                         RenderStats& stats, const BlockSink& sink, const ProgressFunction& progress,
                         const CancelFunction& cancel, PreGainCache* cache = nullptr,
                         unsigned readings = StreamingMeterProcessor::kAllReadings,
                         StreamingMeterProcessor::Histogram* blocks = nullptr);

    /** Renders the source through the chain into output (2 channels, as many
        frames as the source). On false, output is left empty. */
    static bool renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                const ParameterState& settings, juce::AudioBuffer<float>& output, RenderStats& stats,
                                const ProgressFunction& progress, const CancelFunction& cancel);

    /** Passes since the process started that ran the chain's stages before
        the loudness-match gain rather than replaying a recording of them. */
    static int64_t wholeChainPasses() noexcept;

private:
    /** Hands a kept master to the sink in blocks as a render would, with
        progress and cancel polled per block, and its statistics. */
    static bool replayMaster (const PreGainCache& cache, RenderStats& stats, const BlockSink& sink,
                              const ProgressFunction& progress, const CancelFunction& cancel);
};
} // namespace lathewise
