#pragma once

#include "dsp/ParallelSaturator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace lathewise
{
/** Parallel presence saturation driven by the analog-life amount. The curve
    sees only the content above 1500 Hz and is biased, so its deviation from a
    straight line carries even and odd harmonics; that residue is DC-blocked
    and mixed back on top of the untouched input at up to 30 %. */
class AnalogLifeSaturator
{
public:
    static constexpr int kMaxChannels = ParallelSaturator::kMaxChannels;
    static constexpr double kAmountRampSec = ParallelSaturator::kAmountRampSec;
    static constexpr double kHighPassHz = 1500.0;
    static constexpr float kDrivePerAmount = 2.5f;
    static constexpr float kBias = 0.16f;
    static constexpr float kMaxMix = 0.3f;
    static constexpr int kFilterBlockSize = ParallelSaturator::kFilterBlockSize;

    /** Prepares the filters, clears curve histories and DC blockers and starts
        the amount ramp at the current amount with no glide. */
    void prepare (double sampleRate);

    /** Clears filters, curve histories and DC blockers; the amount ramp is left as it is. */
    void reset();

    /** Clamped to 0 .. 1; glides there over 40 ms. */
    void setAmount (float newAmount) noexcept;

    /** In place on channels 0 and 1; further channels pass untouched. */
    void process (juce::AudioBuffer<float>& buffer);

    float getAmount() const noexcept { return saturator.getAmount(); }

    /** Offline renders with fixed settings: nothing to do while the amount rests at 0. */
    void setSkipResting (bool shouldSkip) noexcept { saturator.setSkipResting (shouldSkip); }

private:
    ParallelSaturator saturator; // high-pass filters, curves, DC blockers and amount ramp
};
} // namespace lathewise
