#pragma once

#include "render/RenderStats.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace lathewise
{
/** The chain's output before the loudness-match gain for a whole song and its
    delay, recorded by the first pass of an export and replayed by the later
    passes, which run only the stages from the gain onward. Every pass of an
    export differs from the others only in settings read from the gain onward,
    so the replayed passes deliver the same samples as passes through the whole
    chain. */
class PreGainCache
{
public:
    /** Largest copy a matched export keeps for its later passes (two float
        channels of the song plus the chain's delay): 1 GiB, 134,217,728 frames,
        about 50 minutes at 44.1 kHz or 11.6 minutes at 192 kHz. Longer songs
        render every pass through the whole chain. */
    static constexpr int64_t kMaxBytes = int64_t{1} << 30;
    /** Largest kept master (two float channels of the song): 16 MiB. */
    static constexpr int64_t kMaxMasterBytes = int64_t{16} << 20;

    /** True when a render of src at rate with s may replay the recording. */
    bool canReplay (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const;

    /** True when a render of src at rate with s would deliver the kept master. */
    bool canReplayMaster (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s) const;

    /** Sizes the cache for a render of totalFrames frames; false when it may
        not or cannot hold them. */
    bool allocate (int64_t totalFrames);

    /** Sizes the kept master for songFrames frames; false when it is longer
        than kMaxMasterBytes allows, does not fit beside the recording or memory
        runs out. */
    bool allocateMaster (int64_t songFrames);

    /** Starts recording a render of totalFrames frames of src at rate with s;
        false when something is recorded already or the cache may not or
        cannot hold it. */
    bool beginRecording (const juce::AudioBuffer<float>& src, double rate, const ParameterState& s,
                         int64_t totalFrames);
    /** Keeps block blockIndex (kRenderBlockFrames frames apart) as it reaches the gain. */
    void recordBlock (int64_t blockIndex, const juce::AudioBuffer<float>& block);
    /** The recording is complete: later passes may replay it. */
    void finishRecording() noexcept { recorded = true; }
    /** Fills a cleared block with block blockIndex of the recording; one
        recorded as cleared is left so. */
    void replayBlock (int64_t blockIndex, juce::AudioBuffer<float>& block) const;

    /** Starts keeping the master of a song of songFrames frames; false when
        it cannot be kept. */
    bool beginMaster (int64_t songFrames);
    /** Keeps frames first .. first + count - 1 of block at position of the master. */
    void keepMaster (int64_t position, const juce::AudioBuffer<float>& block, int first, int count);
    /** The kept master is complete, rendered with s; stats holds readings. */
    void finishMaster (const ParameterState& s, const RenderStats& stats, unsigned readings);

    /** From now on passes only read the cache: none records or keeps a
        master, so passes on several threads may share it. */
    void freeze() noexcept { frozen = true; }
    bool isFrozen() const noexcept { return frozen; }

    bool isRecorded() const noexcept { return recorded; }
    bool isUnavailable() const noexcept { return unavailable; }
    bool isMasterRecorded() const noexcept { return masterRecorded; }
    bool isMasterUnavailable() const noexcept { return masterUnavailable; }
    /** The settings of the recording pass. */
    const ParameterState& getRecordedSettings() const noexcept { return settings; }
    /** Frames the recording holds room for (the song plus the chain's delay). */
    int getRecordedFrames() const noexcept { return audio.getNumSamples(); }
    const juce::AudioBuffer<float>& getMaster() const noexcept { return master; }
    const RenderStats& getMasterStats() const noexcept { return masterStats; }
    /** What the kept master's statistics hold (StreamingMeterProcessor::Readings). */
    unsigned getMasterReadings() const noexcept { return masterReadings; }

private:
    /** Both channels of every block before the loudness-match gain, at the
        block's render position (the song plus the chain's delay). */
    juce::AudioBuffer<float> audio;
    /** Per block: the buffer was still marked as cleared at the gain (no stage
        before it wrote to the silence), which the stages from the gain onward
        look at. */
    std::vector<bool> clearedBlocks;
    /** What the recording pass rendered. */
    const juce::AudioBuffer<float>* source = nullptr;
    double sampleRate = 0.0;
    ParameterState settings;
    bool recorded = false;
    /** Longer than kMaxBytes allows, or out of memory: every pass runs the whole
        chain. */
    bool unavailable = false;

    /** The frames the last replaying pass with loudness matching on (a
        verification pass) delivered, time-aligned, with its statistics and settings. When
        matching ends on a verified pass the delivery render has that pass's
        settings and hands these frames on instead of running the stages after
        the gain once more. Kept only for songs of at most kMaxMasterBytes
        (about 47 seconds at 44.1 kHz): for a longer one a third copy of the
        song beside the source and the recording costs more memory than
        replaying the recording, which runs only the stages from the gain on,
        costs time. */
    juce::AudioBuffer<float> master;
    ParameterState masterSettings;
    RenderStats masterStats;
    unsigned masterReadings = 0;
    bool masterRecorded = false;
    bool masterUnavailable = false;
    bool frozen = false;
};
} // namespace lathewise
