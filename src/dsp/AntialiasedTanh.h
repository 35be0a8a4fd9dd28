#pragma once

namespace lathewise
{
/** The saturation curve primitive of the final character stage and the two
    saturators: a biased, slope-normalised tanh

        s(u) = (tanh (k u + b) - tanh b) / (k g),   g = max (1 - tanh^2 b, 1e-6),

    which passes through 0 with slope 1 for every drive k and bias b (b makes it
    asymmetric), evaluated with first-order antiderivative anti-aliasing instead
    of oversampling.

    Each call returns the mean of s over the segment between the previous input
    and this one, (F(x) - F(p)) / (x - p), where

        F(u) = (ln cosh (k u + b) - k u tanh b) / (k^2 g)

    is the antiderivative of s. Averaging over the segment suppresses most of the
    aliasing a static curve would fold back, at the price of half a sample of
    delay; callers subtract an equally delayed dry signal to cancel that delay.
    When the two inputs nearly coincide the quotient loses its precision, so s
    is evaluated at their midpoint instead. All curve arithmetic is in double.

    ln cosh comes from VectorMath, so a block and a run of single samples give
    the same results; processBlock takes its logarithms four at a time. */
class AntialiasedTanh
{
public:
    static constexpr double kMinDrive = 0.05;
    static constexpr double kMinSlope = 1.0e-6;
    static constexpr double kMidpointThreshold = 1.0e-5;

    /** One sample through the curve with drive k = max (drive, 0.05) and the given
        bias; stores x as the previous input. */
    float process (float x, float drive, float bias) noexcept;

    /** n samples through the curve with one drive and bias: the same results as
        n calls of process, with the logarithms computed four at a time. */
    void processBlock (const float* x, float* y, int n, float drive, float bias) noexcept;

    /** The straight line the curve's output lags by half a sample, for n
        inputs about to go through processBlock: each input's mean with the one
        before it (the stored previous input for the first, or the input itself
        when there is none). Callers subtract it to keep only what the curve adds. */
    void halfSampleDelayed (const float* x, float* delayed, int n) const noexcept;

    /** Records x as the previous input without evaluating the curve, for a path
        that runs linearly but must have a current history when it is faded in. */
    void setPreviousInput (float x) noexcept;

    /** Forgets the previous input: the next call evaluates s directly. */
    void reset() noexcept;

    bool hasPreviousInput() const noexcept { return hasPrevious; }
    float getPreviousInput() const noexcept { return previousInput; }

private:
    /** Samples whose logarithms processBlock computes ahead of the sequential part. */
    static constexpr int kChunk = 64;

    void updateBias (double b) noexcept;
    double curve (double u, double k, double b) const noexcept;
    /** One sample given L = ln cosh (k x + b). */
    double step (float x, double k, double b, double logCoshOfX) noexcept;

    float previousInput = 0.0f;
    bool hasPrevious = false;

    // tanh b and the slope normaliser g for the last bias seen; the bias of a
    // path is almost always constant, so this saves one tanh per sample.
    double biasOfShape = 0.0;
    double tanhBias = 0.0;
    double slope = 1.0;

    // ln cosh (k p + b) of the previous input p, kept when it was computed for
    // the same drive and bias, so a run of antiderivative quotients costs one
    // logarithm per sample.
    bool logCoshKnown = false;
    double logCoshDrive = 0.0;
    double logCoshBias = 0.0;
    double previousLogCosh = 0.0;
};
} // namespace lathewise
