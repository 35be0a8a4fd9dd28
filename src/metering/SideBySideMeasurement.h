#pragma once

#include "core/ProgressAndCancel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>

namespace lathewise
{
/** One buffer measured block by block by one measurement, or by two side by
    side on the machine's two cores (each reading the whole buffer), with the
    cancel flag read before every block and the progress of the slower one
    reported, never going back. Channel 0 is read as left and channel
    min(channels, 2) - 1 as right, so a mono buffer is measured as dual-mono. */
class SideBySideMeasurement
{
public:
    /** How often the cancel flag is read, in frames. */
    static constexpr int kBlockFrames = 16384;

    /** Measures frames count of left and right. */
    using BlockMeasure = std::function<void (const float* left, const float* right, int count)>;

    /** sideBySide: whether a second measurement runs on the second core (the
        progress then follows the slower). */
    SideBySideMeasurement (const juce::AudioBuffer<float>& buffer, const std::atomic<bool>* cancel,
                           const ProgressFunction& progress, bool sideBySide);

    /** Runs main on this thread and, when measuring side by side, side on
        the second core over every block; false when a cancel stopped either. */
    bool run (const BlockMeasure& main, const BlockMeasure& side = {});

private:
    /** The frames the second core's measurement has measured; kStopped once it gave up. */
    static constexpr int kStopped = -1;

    bool measure (const BlockMeasure& measureBlock, bool onSide);
    /** Once this core's measurement is done, the bar follows the other one to its end. */
    void followSide();
    void tellMeasured (int frames);
    void report (int frames);

    const float* const left;
    const float* const right;
    const int numFrames;
    const std::atomic<bool>* const cancel;
    const ProgressFunction& progress;
    const bool sideBySide;
    float reported = 0.0f;
    std::atomic<int> sideMeasured{0};
};
} // namespace lathewise
