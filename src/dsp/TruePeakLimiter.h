#pragma once

#include "core/BlockPipeline.h"
#include "core/TruePeakDetector.h"
#include "dsp/SlidingMinimum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lathewise
{
/** Look-ahead brick-wall limiter on the interpolated (inter-sample) peak of all
    channels together, interpolated up to 176.4 or 192 kHz (4x at 44.1 and
    48 kHz and below, 2x at 88.2 and 96 kHz, the raw samples at 176.4 kHz and
    above: Oversampling). The audio is delayed by the look-ahead (5 ms, at least
    16 samples); the gain for each sample is the minimum of the target gains over
    the look-ahead window, reached in one step and released with a 100 ms
    one-pole. The limiter always aims 0.12 dB below the requested ceiling. When
    disabled it still limits, at the emergency ceiling of 0 dBTP less that margin.

    Owners read the latency and the statistics through the getters; only
    prepare, reset and process change them. */
class TruePeakLimiter
{
public:
    static constexpr double kLookAheadSec = 0.005;
    static constexpr int kMinLookAheadSamples = 16; // covers the interpolator's 6-sample lateness
    static constexpr double kReleaseSec = 0.1;
    static constexpr double kMarginDb = 0.12;
    static constexpr double kEmergencyCeiling = 0.9862794856312105; // 10^(-0.12 / 20)
    /** The emergency ceiling a limiter starts with, dBTP. */
    static constexpr float kEmergencyCeilingDbTP = 0.0f;

    /** Sizes everything for the rate, channel count (at least 1) and the longest
        block whose per-sample reductions are kept; then resets. Keeps the
        ceiling and the enable switch. */
    void prepare (double sampleRate, int numChannels, int maxBlockSize);

    /** Clears the delay lines, histories, gain window and statistics; gain back to 1. */
    void reset();

    /** The limiter aims at ceilingDbTP - 0.12 dB. */
    void setCeilingDbTP (float ceilingDbTP);
    /** true: the set ceiling; false: the emergency ceiling. */
    void setEnabled (bool shouldBeEnabled);
    /** Moves the emergency ceiling from 0 dBTP; the limiter aims 0.12 dB
        below it. An export lowers it when a master delivered without the
        true-peak target still reads over 0 dBTP on the exact band-limited
        peak, which the 4x interpolation underestimates on bright material.
        Kept by prepare and reset. */
    void setEmergencyCeilingDbTP (float ceilingDbTP);

    /** Limits in place; output delayed by the look-ahead. Channels beyond the
        prepared count pass unchanged and undelayed. An unprepared limiter leaves
        the buffer untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    /** process in two halves that may run on two threads, one after the other
        for each block, as steps of a block pipeline: detect reads a block's
        true peaks (the buffer is only read), applyDetected limits the block
        detected longest ago and not yet applied, with the statistics of a
        process call. At most kDetectedBlocks - 1 blocks detected ahead of the
        applied ones; a block longer than the prepared size is left by detect
        to applyDetected, which limits it whole (right when the two halves of
        such a block run one after the other). The same samples as process. */
    void detect (const juce::AudioBuffer<float>& buffer);
    void applyDetected (juce::AudioBuffer<float>& buffer);

    /** Blocks whose peaks detect keeps for applyDetected: more than the block
        pipeline ever has in flight. */
    static constexpr int kDetectedBlocks = static_cast<int> (BlockPipeline::kMaxSlots) + 1;

    /** The look-ahead, samples: the delay of the output; 0 until prepared. */
    int getLatencyInSamples() const noexcept { return lookAheadSamples; }
    /** Largest reduction since reset, dB (>= 0). */
    float getMaxGainReductionDb() const noexcept { return maxGainReductionDb; }
    /** Largest reduction of the last process call, dB. */
    float getBlockMaxGainReductionDb() const noexcept { return blockMaxGainReductionDb; }
    /** Sample of the last process call where that reduction occurred; -1 if none. */
    int getBlockMaxGainReductionIndex() const noexcept { return blockMaxGainReductionIndex; }
    /** Per-sample reduction of the last process call, dB: one entry per sample,
        up to the block size prepared for. */
    std::span<const float> getBlockGainReductionDb() const noexcept
    {
        return {blockGainReductionDb.data(), static_cast<size_t> (blockGainReductionCount)};
    }

private:
    // Statistics
    int lookAheadSamples = 0;
    float maxGainReductionDb = 0.0f;
    float blockMaxGainReductionDb = 0.0f;
    int blockMaxGainReductionIndex = -1;
    std::vector<float> blockGainReductionDb;
    int blockGainReductionCount = 0; // valid entries in blockGainReductionDb

    // Configuration
    int numChannels = 2;
    double ceiling = 1.0; // linear, before the margin is removed
    double emergencyCeiling = 1.0;
    float emergencyCeilingDbTP = kEmergencyCeilingDbTP;
    double releaseCoefficient = 0.0;
    bool enabled = true;

    // Running state
    double gain = 1.0;
    int delayPosition = 0;

    std::vector<std::vector<float>> delayLines;
    // Scratch sized in prepare: the channels as the detection and the limiting
    // see them (the two halves may run on two threads).
    std::vector<float*> applyPointers;
    std::vector<const float*> detectPointers;
    TruePeakDetector detector;

    // Each detected block's true peaks, kDetectedBlocks blocks of the prepared size.
    std::vector<double> detectedPeaks;
    int detectedCapacity = 1;
    int64_t detectedBlocks = 0;
    int64_t appliedBlocks = 0;

    // The minimum of the target gains over the last L + 1 samples: the L still
    // in the delay line and the one leaving it.
    SlidingMinimum window;

    /** Samples whose peaks process detects ahead of the sequential gain loop. */
    static constexpr int kChunk = TruePeakDetector::kMaxRun;

    void detectChunk (const float* const* samples, int channels, int first, int count, double* peaks) noexcept;
    void limitChunk (int channels, int first, int count, double* peaks, float& tailMaxDb, int& tailMaxIndex) noexcept;
    /** count samples from first through the delay lines, each leaving sample
        scaled by its gain. */
    void delayAndApply (int channels, int first, int count, const double* gains) noexcept;

    // The gain applied to each sample of the call, for the reductions in dB.
    std::vector<double> blockGains;

    /** The statistics of a call of numSamples samples before it limits any. */
    void clearBlockStatistics (int numSamples) noexcept;
    /** The block's statistics cleared and its channels pointed at: the
        channels to limit, 0 when there is nothing to limit. */
    int beginLimiting (juce::AudioBuffer<float>& buffer) noexcept;

    /** Fills the per-sample reductions and the call's and overall maxima from
        blockGains, then weighs in the largest reduction past the kept length. */
    void recordReductions (float tailMaxDb, int tailMaxIndex) noexcept;
};
} // namespace lathewise
