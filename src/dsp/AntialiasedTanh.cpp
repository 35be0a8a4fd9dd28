#include "AntialiasedTanh.h"

#include "core/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lathewise
{
void AntialiasedTanh::updateBias (double b) noexcept
{
    // The initial members already fit a bias of 0, so nothing needs computing until another bias
    // arrives.
    if (b != biasOfShape)
    {
        biasOfShape = b;
        tanhBias = std::tanh (b);
        // For a large bias tanh reaches 1 in double and the slope would be 0; the floor keeps the
        // divisions by it finite.
        slope = std::max (1.0 - tanhBias * tanhBias, kMinSlope);
    }
}

double AntialiasedTanh::curve (double u, double k, double b) const noexcept
{
    return (std::tanh (k * u + b) - tanhBias) / (k * slope);
}

double AntialiasedTanh::step (float x, double k, double b, double logCoshOfX) noexcept
{
    const auto xd = static_cast<double> (x);
    const auto pd = static_cast<double> (previousInput);
    double y;

    if (! hasPrevious)
    {
        y = curve (xd, k, b);
        // The stored logarithm belongs to an older input and must not pass for that of x, which
        // becomes the previous input below.
        logCoshKnown = false;
    }
    else if (std::abs (xd - pd) < kMidpointThreshold)
    {
        const auto midpoint = static_cast<float> ((xd + pd) / 2.0);
        y = curve (static_cast<double> (midpoint), k, b);
        logCoshKnown = false;
    }
    else
    {
        // (F(x) - F(p)) / (x - p) with F(u) = (ln cosh (k u + b) - k u tanh b) / (k^2 g),
        // gathered over one division: a double division's latency sits on the
        // per-sample critical path, so two of them cost more than the logarithm.
        const auto lp = (logCoshKnown && logCoshDrive == k && logCoshBias == b) ? previousLogCosh
                                                                                : VectorMath::logCosh (k * pd + b);
        const auto dx = xd - pd;
        // For k = 1, b = 0, p = 0 and x = 1 this is 0.4338 / 1, the mean of tanh over 0 .. 1,
        // where tanh 1 itself is 0.7616. The threshold above keeps dx away from 0.
        y = ((logCoshOfX - lp) - k * dx * tanhBias) / (k * k * slope * dx);

        logCoshKnown = true;
        logCoshDrive = k;
        logCoshBias = b;
        previousLogCosh = logCoshOfX;
    }

    previousInput = x;
    hasPrevious = true;
    return y;
}

float AntialiasedTanh::process (float x, float drive, float bias) noexcept
{
    // The curve divides by k, so a drive of 0 is raised to the minimum.
    const auto k = std::max (static_cast<double> (drive), kMinDrive);
    const auto b = static_cast<double> (bias);
    updateBias (b);
    return static_cast<float> (step (x, k, b, VectorMath::logCosh (k * static_cast<double> (x) + b)));
}

void AntialiasedTanh::processBlock (const float* x, float* y, int n, float drive, float bias) noexcept
{
    const auto k = std::max (static_cast<double> (drive), kMinDrive);
    const auto b = static_cast<double> (bias);
    updateBias (b);

    // Entry 0 holds the previous input and its ln cosh, entries 1 .. count the
    // chunk's: every antiderivative quotient of the chunk is then one line of
    // arithmetic on neighbouring entries, taken four at a time (VectorMath).
    // The quotient is computed for every sample and replaced where step's
    // rules ask for the curve instead (no previous input, nearly equal inputs).
    std::array<double, kChunk + 1> inputs, logCoshes;
    std::array<double, kChunk> quotients;
    for (int start = 0; start < n; start += kChunk)
    {
        const int count = std::min (kChunk, n - start);
        inputs[0] = static_cast<double> (previousInput);
        for (int i = 0; i < count; ++i)
        {
            inputs[(size_t)i + 1] = static_cast<double> (x[start + i]);
            logCoshes[(size_t)i + 1] = k * inputs[(size_t)i + 1] + b;
        }
        VectorMath::logCoshes (logCoshes.data() + 1, count);
        logCoshes[0] = ! hasPrevious ? 0.0
                       : (logCoshKnown && logCoshDrive == k && logCoshBias == b)
                           ? previousLogCosh
                           : VectorMath::logCosh (k * inputs[0] + b);

        VectorMath::antiderivativeQuotients (inputs.data(), logCoshes.data(), count, k, tanhBias, k * k * slope,
                                             quotients.data());

        float* out = y + start;
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<float> (quotients[(size_t)i]);
        int i = 0;
        if (! hasPrevious)
        {
            out[0] = static_cast<float> (curve (inputs[1], k, b));
            hasPrevious = true;
            i = 1;
        }
        for (; i < count; ++i)
        {
            const auto at = (size_t)i;
            if (std::abs (inputs[at + 1] - inputs[at]) < kMidpointThreshold)
                out[i] = static_cast<float> (
                    curve (static_cast<double> (static_cast<float> ((inputs[at + 1] + inputs[at]) / 2.0)), k, b));
        }

        previousInput = x[start + count - 1];
        logCoshKnown = true;
        logCoshDrive = k;
        logCoshBias = b;
        previousLogCosh = logCoshes[(size_t)count];
    }
}

void AntialiasedTanh::halfSampleDelayed (const float* x, float* delayed, int n) const noexcept
{
    // Has to run before processBlock, which replaces the stored previous input, and delayed must
    // not be x, because x[i - 1] is read after delayed[i - 1] is written. With a previous input of
    // -1, inputs 1 and 3 give 0 and 2.
    for (int i = 0; i < n; ++i)
        delayed[i] = i > 0 ? (x[i] + x[i - 1]) / 2.0f : hasPrevious ? (x[0] + previousInput) / 2.0f : x[0];
}

void AntialiasedTanh::setPreviousInput (float x) noexcept
{
    previousInput = x;
    hasPrevious = true;
    // No logarithm was computed for this x, so the next quotient has to work it out.
    logCoshKnown = false;
}

void AntialiasedTanh::reset() noexcept
{
    previousInput = 0.0f;
    hasPrevious = false;
    logCoshKnown = false;
}
} // namespace lathewise
