#pragma once

#include "core/ProgressAndCancel.h"
#include "render/PreGainCache.h"
#include "settings/ParameterState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace lathewise
{
/** A quick forecast of a verification pass's loudness: the stages from the
    loudness-match gain onward run over a sample of the recorded pass before
    the gain (short stretches spread evenly over the song, each after a
    stretch that lets the stages' memory settle), and the measured stretches'
    loudness is read as one programme. The sample's loudness is not the
    song's, but it moves with the gain and the settings after the gain much
    as the song's does, so the difference between two forecasts predicts the
    difference between two passes. The stretches are shared out between two
    threads, each with its own chain and meter. Nothing it reads or computes
    is delivered: a forecast only chooses the gain a pass is then rendered and
    measured with. */
class LoudnessForecast
{
public:
    /** Songs shorter than this are not forecast: their sample would not be
        much cheaper than a pass. */
    static constexpr double kMinSongSec = 60.0;
    static constexpr int kStretches = 16;
    /** Each measured stretch follows this much unmeasured audio: more than
        three of the limiter's release time constants and far more than the
        final character's filters remember. */
    static constexpr double kSettleSec = 0.4;
    /** Three 400 ms gating blocks. */
    static constexpr double kMeasuredSec = 1.2;

    /** Whether cache holds a recording that a render of source at rate with s
        would replay, of a song long enough to be forecast. */
    static bool canForecast (const PreGainCache& cache, const juce::AudioBuffer<float>& source, double rate,
                             const ParameterState& s);

    /** The sample's integrated loudness through the stages from the gain on
        with s, LUFS; NaN when no block passes the gates or on a cancel. */
    static float loudnessOf (const PreGainCache& cache, double rate, const ParameterState& s,
                             const CancelFunction& cancel);

private:
    /** First block of stretch index of count (kRenderBlockFrames each) in a
        recording of blocks blocks, and the stretch's length in blocks. */
    static int64_t stretchStart (int index, int64_t blocks, int64_t length) noexcept;
};
} // namespace lathewise
