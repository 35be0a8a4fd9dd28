#include "AntialiasedTanh.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__AVX2__) && defined(__FMA__) && defined(__x86_64__) && defined(__GLIBC__)
#define LATHEWISE_VECTOR_LOG_COSH 1
#include <immintrin.h>

// glibc's vector math library (libmvec), AVX2 variants: four doubles per call.
extern "C" __m256d _ZGVdN4v_exp (__m256d);
extern "C" __m256d _ZGVdN4v_log1p (__m256d);
#endif

namespace lathewise
{
namespace
{
constexpr double kLn2 = 0.69314718055994530942;

// ln cosh v = |v| + ln (1 + e^(-2|v|)) - ln 2, which cannot overflow for large |v|.
#if LATHEWISE_VECTOR_LOG_COSH
__m256d logCosh4 (__m256d v) noexcept
{
    const auto magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), v);
    const auto decay = _ZGVdN4v_exp (_mm256_mul_pd (_mm256_set1_pd (-2.0), magnitude));
    return _mm256_sub_pd (_mm256_add_pd (magnitude, _ZGVdN4v_log1p (decay)), _mm256_set1_pd (kLn2));
}

double logCosh (double v) noexcept
{
    return _mm256_cvtsd_f64 (logCosh4 (_mm256_set1_pd (v)));
}

void logCoshes (double* values, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd (values + i, logCosh4 (_mm256_loadu_pd (values + i)));
    for (; i < n; ++i)
        values[i] = logCosh (values[i]);
}
#else
double logCosh (double v) noexcept
{
    const auto magnitude = std::abs (v);
    return magnitude + std::log1p (std::exp (-2.0 * magnitude)) - kLn2;
}

void logCoshes (double* values, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        values[i] = logCosh (values[i]);
}
#endif
} // namespace

void AntialiasedTanh::updateBias (double b) noexcept
{
    if (b != biasOfShape)
    {
        biasOfShape = b;
        tanhBias = std::tanh (b);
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
                                                                              : logCosh (k * pd + b);
        const auto dx = xd - pd;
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
    const auto k = std::max (static_cast<double> (drive), kMinDrive);
    const auto b = static_cast<double> (bias);
    updateBias (b);
    return static_cast<float> (step (x, k, b, logCosh (k * static_cast<double> (x) + b)));
}

void AntialiasedTanh::processBlock (const float* x, float* y, int n, float drive, float bias) noexcept
{
    const auto k = std::max (static_cast<double> (drive), kMinDrive);
    const auto b = static_cast<double> (bias);
    updateBias (b);

    std::array<double, kChunk> logCoshOfX;
    for (int start = 0; start < n; start += kChunk)
    {
        const int count = std::min (kChunk, n - start);
        for (int i = 0; i < count; ++i)
            logCoshOfX[(size_t)i] = k * static_cast<double> (x[start + i]) + b;
        logCoshes (logCoshOfX.data(), count);
        for (int i = 0; i < count; ++i)
            y[start + i] = static_cast<float> (step (x[start + i], k, b, logCoshOfX[(size_t)i]));
    }
}

void AntialiasedTanh::setPreviousInput (float x) noexcept
{
    previousInput = x;
    hasPrevious = true;
    logCoshKnown = false;
}

void AntialiasedTanh::reset () noexcept
{
    previousInput = 0.0f;
    hasPrevious = false;
    logCoshKnown = false;
}
} // namespace lathewise
