#pragma once

namespace lathewise
{
/** The chain's one parameter smoother: a linear glide from the current value to
    a target over a fixed number of samples, set by each stage from a time in
    seconds as floor(time * sampleRate). A ramp length below 1 makes every new
    target a jump. Behaves like a linear juce::SmoothedValue<float>. */
class LinearRamp
{
public:
    /** Sets the glide length in samples; does not touch the current value. */
    void setLengthSamples (int samples) noexcept { lengthSamples = samples; }
    void setLengthFromTime (double sampleRate, double seconds) noexcept;

    /** Current value and target both become value; no glide is left running. */
    void setCurrentAndTarget (float value) noexcept;

    /** Starts a glide towards value over the whole length, unless value is
        approximately the current target already, or jumps there when
        jumpToNextTarget was called since the last setTarget. */
    void setTarget (float value) noexcept;

    /** The next setTarget jumps to its value instead of gliding: a stage's
        first setting after prepare is where it starts, not a glide from
        wherever the ramp stood (a setting followed, not a change to smooth). */
    void jumpToNextTarget() noexcept { jumpNext = true; }

    /** Advances one sample and returns the value for it. */
    float getNextValue() noexcept
    {
        if (stepsLeft <= 0)
            return target;
        if (--stepsLeft == 0)
            current = target;
        else
            current += step;
        return current;
    }

    /** Advances n samples at once (a block with no channels still moves the ramp). */
    void skip (int samples) noexcept;

    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    bool isSmoothing() const noexcept { return stepsLeft > 0; }
    int getLengthSamples() const noexcept { return lengthSamples; }

    /** Float equality within one unit in the last place of the larger magnitude. */
    static bool approximatelyEqual (float a, float b) noexcept;

private:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int stepsLeft = 0;
    int lengthSamples = 0;
    bool jumpNext = false;
};
} // namespace lathewise
