#pragma once

#include "dsp/ParallelSaturator.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace lathewise
{
/** Parallel low-end saturation driven by the warmth amount. The curve sees the
    signal plus a lift of its content below 900 Hz; only the symmetric curve's
    deviation from a straight line (its odd harmonics) is mixed back on top of
    the untouched input, at up to 40 %. Quiet passages are left nearly alone,
    because that residue vanishes for small signals. */
class WarmthSaturator
{
public:
    static constexpr int kMaxChannels = ParallelSaturator::kMaxChannels;
    static constexpr double kAmountRampSec = ParallelSaturator::kAmountRampSec;
    static constexpr double kLowPassHz = 900.0;
    static constexpr float kLowLift = 0.35f;
    static constexpr float kDrivePerAmount = 3.0f;
    static constexpr float kMaxMix = 0.4f;
    static constexpr int kFilterBlockSize = ParallelSaturator::kFilterBlockSize;

    /** Prepares the filters, clears the curve histories and starts the amount
        ramp at the current amount with no glide. */
    void prepare (double sampleRate);

    /** Clears filters and curve histories; the amount ramp is left as it is. */
    void reset();

    /** Clamped to 0 .. 1; glides there over 40 ms. */
    void setAmount (float newAmount) noexcept;

    /** In place on channels 0 and 1; further channels pass untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    float getAmount() const noexcept { return saturator.getAmount(); }

    /** Offline renders with fixed settings: nothing to do while the amount rests at 0. */
    void setSkipResting (bool shouldSkip) noexcept { saturator.setSkipResting (shouldSkip); }

private:
    ParallelSaturator saturator; // low-pass filters, curves and amount ramp
};
} // namespace lathewise
