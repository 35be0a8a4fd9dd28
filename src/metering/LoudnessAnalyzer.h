#pragma once

#include "core/LoudnessReading.h"
#include "core/ProgressAndCancel.h"
#include "metering/StreamingMeterProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

namespace lathewise
{
/** Measures a whole buffer in one call: integrated loudness, true peak and
    sample peak, the three figures the rest of the engine works with. Holds no
    state; each call builds and discards its own StreamingMeterProcessor. */
class LoudnessAnalyzer
{
public:
    /** -70 in all three fields means an empty buffer or a cancelled analysis;
        -70 LUFS with real peaks means no gated 400 ms block; -100 peaks mean
        digital silence. */
    using Result = LoudnessReading;

    /** The share of the buffer measured so far, 0 to 1. */
    using ProgressFunction = lathewise::ProgressFunction;

    static constexpr float kNoLoudnessLufs = -70.0f;
    /** How often the cancel flag is read, in frames. */
    static constexpr int kBlockFrames = 16384;

    /** Measures channel 0 as left and channel min(channels, 2) - 1 as right, so a
        mono buffer is measured as dual-mono and further channels are ignored.
        cancel may be null; when it is set before a block, the analysis stops and
        returns {-70, -70, -70}. readings (StreamingMeterProcessor::Readings):
        kIntegrated and kTruePeak, or one of them when the other figure is not
        read; a figure not measured reads -100. progress, when given, is called
        on the caller's thread after every block with the share of the buffer
        that every reading has measured, rising to exactly 1. */
    static Result analyze (const juce::AudioBuffer<float>& buffer, double sampleRate, const std::atomic<bool>* cancel,
                           unsigned readings = StreamingMeterProcessor::kIntegrated
                                               | StreamingMeterProcessor::kTruePeak,
                           const ProgressFunction& progress = {});

    /** analyze of the reader's whole length, as read into a stereo buffer
        (left and right requested), without holding it: blocks are decoded a
        few ahead on a second thread while this one measures them. False when
        a read fails or a sample is not finite; result is then unchanged.
        progress as above, after every block measured. */
    static bool analyze (juce::AudioFormatReader& reader, const std::atomic<bool>* cancel, unsigned readings,
                         Result& result, const ProgressFunction& progress = {});

    /** The three figures of a meter's snapshot: the integrated loudness (the
        floor when no block passed the gates) and the larger channel's peaks. */
    static Result resultOf (const StreamingMeterProcessor::Snapshot& snapshot);

    /** The gain in dB that moves measuredLufs to targetLufs, reduced so that the
        true peak plus the gain stays at or below ceilingDb. Not clamped. */
    static float computeNormalizeGainDb (float measuredLufs, float targetLufs, float truePeakDb, float ceilingDb);
};
} // namespace lathewise
