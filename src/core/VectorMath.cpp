#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// The only translation unit with intrinsics: everything else stays plain C++
// and reaches the vector units through the functions below.
#if defined(__AVX2__) && defined(__FMA__) && defined(__x86_64__)
#define LATHEWISE_AVX2 1
#include <immintrin.h>
#endif

#if LATHEWISE_AVX2 && defined(__GLIBC__)
#define LATHEWISE_LIBMVEC 1
// glibc's vector math library, AVX2 variants: four doubles per call.
extern "C" __m256d _ZGVdN4v_exp (__m256d);
extern "C" __m256d _ZGVdN4v_log (__m256d);
extern "C" __m256d _ZGVdN4v_log10 (__m256d);
#endif

namespace lathewise
{
namespace
{
// Cancels the ln (1 + 1) that the formula yields at v = 0, where ln cosh is 0.
constexpr double kLn2 = 0.69314718055994530942;

double maxPropagatingNaN (double a, double b) noexcept
{
    // A comparison with a NaN is false, so a > b alone would return b and lose a NaN held in a.
    // The sum is NaN when either operand is.
    if (std::isnan (a) || std::isnan (b))
        return a + b;
    return a > b ? a : b;
}

/** candidate when it is larger, else largest (also when candidate is a NaN). */
template <typename Value> Value larger (Value candidate, Value largest) noexcept
{
    return candidate > largest ? candidate : largest;
}

#if LATHEWISE_LIBMVEC
// Four values of ln cosh at once. For v = 1: e^-2 is 0.1353, ln 1.1353 is 0.1269, and 1 + 0.1269 -
// 0.6931 gives 0.4338.
__m256d logCosh4 (__m256d v) noexcept
{
    // -0.0 has only the sign bit set, so the and-not clears the sign and keeps the rest. Cosh is
    // even, so nothing is lost, and the exponent below is never positive.
    const auto magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), v);
    // ln (1 + t) rather than log1p (t): t is at most 1 and the sum's rounding
    // (below 1.2e-16) is no larger than that of adding the result to |v|; the
    // vector log is the faster of the two.
    const auto decay = _ZGVdN4v_exp (_mm256_mul_pd (_mm256_set1_pd (-2.0), magnitude));
    const auto logSum = _ZGVdN4v_log (_mm256_add_pd (_mm256_set1_pd (1.0), decay));
    return _mm256_sub_pd (_mm256_add_pd (magnitude, logSum), _mm256_set1_pd (kLn2));
}

// -20 log10 g where g < 1, else 0.
__m256d reductions4 (__m256d gains) noexcept
{
    const auto one = _mm256_set1_pd (1.0);
    // The ordered comparison is false for a NaN, so a NaN gain counts as not reducing and ends as
    // 0, as in the scalar version.
    const auto reducing = _mm256_cmp_pd (gains, one, _CMP_LT_OQ);
    // Lanes that do not reduce are fed 1 in place of their gain, so the logarithm only sees values
    // that matter. Gains of 0.5 and 2 go in as 0.5 and 1 and come out as about 6.02 and 0.
    const auto db = _mm256_mul_pd (_mm256_set1_pd (-20.0), _ZGVdN4v_log10 (_mm256_blendv_pd (one, gains, reducing)));
    // Without the mask the idle lanes would hold -20 * 0, a negative zero; the and turns them into
    // plain 0.
    return _mm256_and_pd (db, reducing);
}
#endif

#if LATHEWISE_AVX2
// The lanes of a running maximum hold no NaN.
float largestLane (__m256 lanes) noexcept
{
    // The aligned store needs an address that is a multiple of 32, hence the alignas.
    alignas (32) float values[8];
    _mm256_store_ps (values, lanes);
    return *std::max_element (std::begin (values), std::end (values));
}

double largestLane (__m256d lanes) noexcept
{
    alignas (32) double values[4];
    _mm256_store_pd (values, lanes);
    return *std::max_element (std::begin (values), std::end (values));
}

// Lane p of the register is branch p. Each step multiplies row k of taps by one input repeated in
// all lanes, in the same order of k as the scalar loop. The aligned load relies on the 32-byte
// alignment of taps, and newest[-11] must be readable.
__m256d fourBranchesVector (const VectorMath::BranchTaps& taps, const double* newest) noexcept
{
    __m256d acc = _mm256_setzero_pd();
    for (int k = 0; k < VectorMath::kBranchTaps; ++k)
        acc = _mm256_fmadd_pd (_mm256_load_pd (taps[k]), _mm256_broadcast_sd (newest - k), acc);
    return acc;
}

template <int Channels>
void interpolatedDotOf (const float* row, const float* slope, double weight, const float* const* x, int taps,
                        double* y) noexcept
{
    // Named accumulators, so that they stay in registers.
    const __m256d w = _mm256_set1_pd (weight);
    // a0 holds lanes 0 to 3 and a1 lanes 4 to 7 of the first channel's eight; b0 and b1 do the
    // same for the second. The scalar version splits the taps the same way.
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    __m256d b0 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
    auto kernelAt = [&] (int at) {
        return _mm256_fmadd_pd (w, _mm256_cvtps_pd (_mm_loadu_ps (slope + at)),
                                _mm256_cvtps_pd (_mm_loadu_ps (row + at)));
    };
    auto input = [] (const float* channel, int at) { return _mm256_cvtps_pd (_mm_loadu_ps (channel + at)); };
    // Each pass reads eight taps without a check, so taps must be a multiple of 8: with 12, the
    // second pass would read up to tap 15.
    for (int k = 0; k < taps; k += VectorMath::kDotTapMultiple)
    {
        // The interpolated kernel is computed once per pass and used for both channels.
        const __m256d k0 = kernelAt (k);
        const __m256d k1 = kernelAt (k + 4);
        a0 = _mm256_fmadd_pd (k0, input (x[0], k), a0);
        a1 = _mm256_fmadd_pd (k1, input (x[0], k + 4), a1);
        if constexpr (Channels == 2)
        {
            b0 = _mm256_fmadd_pd (k0, input (x[1], k), b0);
            b1 = _mm256_fmadd_pd (k1, input (x[1], k + 4), b1);
        }
    }
    auto total = [] (__m256d lo, __m256d hi)
    {
        alignas (32) double lanes[4];
        _mm256_store_pd (lanes, _mm256_add_pd (lo, hi));
        // Floating-point addition is not associative, so this grouping is part of the result and
        // has to stay the same as in the scalar version.
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    };
    y[0] = total (a0, a1);
    if constexpr (Channels == 2)
        y[1] = total (b0, b1);
}
#else
template <int Channels>
void interpolatedDotOf (const float* row, const float* slope, double weight, const float* const* x, int taps,
                        double* y) noexcept
{
    constexpr int kLanes = VectorMath::kDotTapMultiple;
    double acc[Channels][kLanes] = {};
    for (int k = 0; k < taps; k += kLanes)
        for (int lane = 0; lane < kLanes; ++lane)
        {
            // std::fma rounds once, like the vector instruction; a separate multiply and add would
            // round twice and could differ in the last bit.
            const double kernel =
                std::fma (weight, static_cast<double> (slope[k + lane]), static_cast<double> (row[k + lane]));
            for (int c = 0; c < Channels; ++c)
                acc[c][lane] = std::fma (kernel, static_cast<double> (x[c][k + lane]), acc[c][lane]);
        }
    for (int c = 0; c < Channels; ++c)
    {
        // Folds eight lanes into four, as adding the two registers does in the vector version.
        double lanes[4];
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] = acc[c][lane] + acc[c][lane + 4];
        y[c] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
}
#endif
} // namespace

#if LATHEWISE_LIBMVEC
double VectorMath::logCosh (double v) noexcept
{
    // Fills all four lanes with v and reads the lowest. Going through the vector routine instead
    // of std::log keeps a single value equal to the same value inside an array.
    return _mm256_cvtsd_f64 (logCosh4 (_mm256_set1_pd (v)));
}

void VectorMath::logCoshes (double* values, int n) noexcept
{
    int i = 0;
    // With n = 10, two registers cover elements 0 to 7 and the loop below takes 8 and 9. The
    // unaligned load and store accept any address.
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd (values + i, logCosh4 (_mm256_loadu_pd (values + i)));
    for (; i < n; ++i)
        values[i] = logCosh (values[i]);
}

void VectorMath::powersToDecibels (const float* powers, float* db, int n, float floorPower) noexcept
{
    const auto floor = _mm_set1_ps (floorPower);
    const auto ten = _mm_set1_ps (10.0f);
    auto four = [&] (__m128 p)
    { return _mm_mul_ps (ten, _mm256_cvtpd_ps (_ZGVdN4v_log10 (_mm256_cvtps_pd (_mm_max_ps (p, floor))))); };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (db + i, four (_mm_loadu_ps (powers + i)));
    if (i < n)
    {
        alignas (16) float rest[4] = {floorPower, floorPower, floorPower, floorPower};
        std::copy (powers + i, powers + n, rest);
        _mm_store_ps (rest, four (_mm_load_ps (rest)));
        std::copy (rest, rest + (n - i), db + i);
    }
}

void VectorMath::decibelsToGains (const float* db, float* gains, int n) noexcept
{
    const auto twenty = _mm_set1_ps (20.0f);
    const auto ln10 = _mm256_set1_pd (2.30258509299404568402);
    auto four = [&] (__m128 d)
    { return _mm256_cvtpd_ps (_ZGVdN4v_exp (_mm256_mul_pd (_mm256_cvtps_pd (_mm_div_ps (d, twenty)), ln10))); };
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (gains + i, four (_mm_loadu_ps (db + i)));
    if (i < n)
    {
        alignas (16) float rest[4] = {};
        std::copy (db + i, db + n, rest);
        _mm_store_ps (rest, four (_mm_load_ps (rest)));
        std::copy (rest, rest + (n - i), gains + i);
    }
}

void VectorMath::reductionsDb (const double* gains, float* reductionDb, int n) noexcept
{
    int i = 0;
    // The decibels are computed in double and narrowed to four floats only when stored.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (reductionDb + i, _mm256_cvtpd_ps (reductions4 (_mm256_loadu_pd (gains + i))));
    for (; i < n; ++i)
        reductionDb[i] = static_cast<float> (_mm256_cvtsd_f64 (reductions4 (_mm256_set1_pd (gains[i]))));
}
#else
double VectorMath::logCosh (double v) noexcept
{
    const auto magnitude = std::abs (v);
    return magnitude + std::log1p (std::exp (-2.0 * magnitude)) - kLn2;
}

void VectorMath::logCoshes (double* values, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        values[i] = logCosh (values[i]);
}

void VectorMath::powersToDecibels (const float* powers, float* db, int n, float floorPower) noexcept
{
    for (int i = 0; i < n; ++i)
        db[i] = 10.0f * std::log10 (std::max (powers[i], floorPower));
}

void VectorMath::decibelsToGains (const float* db, float* gains, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        gains[i] = std::pow (10.0f, db[i] / 20.0f);
}

void VectorMath::reductionsDb (const double* gains, float* reductionDb, int n) noexcept
{
    // A NaN gain fails the test and gives 0; a gain of 0 gives infinity.
    for (int i = 0; i < n; ++i)
        reductionDb[i] = gains[i] < 1.0 ? static_cast<float> (-20.0 * std::log10 (gains[i])) : 0.0f;
}
#endif

#if LATHEWISE_AVX2
void VectorMath::fourBranches (const BranchTaps& taps, const double* newest, double (&y)[kBranches]) noexcept
{
    _mm256_storeu_pd (y, fourBranchesVector (taps, newest));
}

double VectorMath::largestOfFourBranches (const BranchTaps& taps, const double* newest) noexcept
{
    const __m256d signMask = _mm256_set1_pd (-0.0);
    const __m256d magnitudes = _mm256_andnot_pd (signMask, fourBranchesVector (taps, newest));
    const __m128d lo = _mm256_castpd256_pd128 (magnitudes);
    const __m128d hi = _mm256_extractf128_pd (magnitudes, 1);
    const __m128d pairs = _mm_max_pd (lo, hi);
    return maxPropagatingNaN (_mm_cvtsd_f64 (pairs), _mm_cvtsd_f64 (_mm_unpackhi_pd (pairs, pairs)));
}

void VectorMath::largestOfFourBranchesRun (const BranchTaps& taps, const double* newest, int n, double* out) noexcept
{
    // The chains of different outputs overlap instead of waiting on one another.
    int j = 0;
    const __m256d signMask = _mm256_set1_pd (-0.0);
    for (; j + 4 <= n; j += 4)
    {
        // Four named accumulators, so that they stay in registers.
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
        for (int k = 0; k < kBranchTaps; ++k)
        {
            // The layout is turned round from fourBranchesVector: a register holds one branch for
            // four successive outputs, so lane i belongs to out[j + i]. At j = 0 and k = 11 this
            // loads newest[-11] to newest[-8].
            const __m256d x = _mm256_loadu_pd (newest + j - k);
            a0 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][0]), x, a0);
            a1 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][1]), x, a1);
            a2 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][2]), x, a2);
            a3 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][3]), x, a3);
        }
        a0 = _mm256_andnot_pd (signMask, a0);
        a1 = _mm256_andnot_pd (signMask, a1);
        a2 = _mm256_andnot_pd (signMask, a2);
        a3 = _mm256_andnot_pd (signMask, a3);
        // Any NaN branch makes the output NaN, as in largestOfFourBranches.
        const __m256d nan = _mm256_or_pd (_mm256_cmp_pd (a0, a1, _CMP_UNORD_Q), _mm256_cmp_pd (a2, a3, _CMP_UNORD_Q));
        // The unordered comparison leaves all bits set in a NaN lane, and or-ing those into the
        // maximum makes that lane a NaN whatever the maximum kept.
        const __m256d largest = _mm256_max_pd (_mm256_max_pd (a0, a1), _mm256_max_pd (a2, a3));
        _mm256_storeu_pd (out + j, _mm256_or_pd (largest, nan));
    }
    for (; j < n; ++j)
        out[j] = largestOfFourBranches (taps, newest + j);
}
#else
void VectorMath::fourBranches (const BranchTaps& taps, const double* newest, double (&y)[kBranches]) noexcept
{
    for (int p = 0; p < kBranches; ++p)
    {
        double acc = 0.0;
        // Starts at the newest sample and walks back in time, so newest must have kBranchTaps - 1
        // earlier samples before it.
        for (int k = 0; k < kBranchTaps; ++k)
            acc = std::fma (taps[k][p], newest[-k], acc);
        y[p] = acc;
    }
}

double VectorMath::largestOfFourBranches (const BranchTaps& taps, const double* newest) noexcept
{
    double y[kBranches];
    fourBranches (taps, newest, y);
    return maxPropagatingNaN (maxPropagatingNaN (std::abs (y[0]), std::abs (y[1])),
                              maxPropagatingNaN (std::abs (y[2]), std::abs (y[3])));
}

void VectorMath::largestOfFourBranchesRun (const BranchTaps& taps, const double* newest, int n, double* out) noexcept
{
    for (int j = 0; j < n; ++j)
        out[j] = largestOfFourBranches (taps, newest + j);
}
#endif

#if LATHEWISE_AVX2
void VectorMath::antiderivativeQuotients (const double* inputs, const double* lnCosh, int n, double k, double tanhBias,
                                          double kkSlope, double* quotients) noexcept
{
    const auto kv = _mm256_set1_pd (k), tv = _mm256_set1_pd (tanhBias), sv = _mm256_set1_pd (kkSlope);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto dx = _mm256_sub_pd (_mm256_loadu_pd (inputs + i + 1), _mm256_loadu_pd (inputs + i));
        const auto difference = _mm256_sub_pd (_mm256_loadu_pd (lnCosh + i + 1), _mm256_loadu_pd (lnCosh + i));
        const auto numerator = _mm256_fnmadd_pd (_mm256_mul_pd (kv, dx), tv, difference);
        _mm256_storeu_pd (quotients + i, _mm256_div_pd (numerator, _mm256_mul_pd (sv, dx)));
    }
    for (; i < n; ++i)
    {
        const double dx = inputs[i + 1] - inputs[i];
        quotients[i] = std::fma (-(k * dx), tanhBias, lnCosh[i + 1] - lnCosh[i]) / (kkSlope * dx);
    }
}
#else
void VectorMath::antiderivativeQuotients (const double* inputs, const double* lnCosh, int n, double k, double tanhBias,
                                          double kkSlope, double* quotients) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double dx = inputs[i + 1] - inputs[i];
        quotients[i] = ((lnCosh[i + 1] - lnCosh[i]) - k * dx * tanhBias) / (kkSlope * dx);
    }
}
#endif

double VectorMath::largestOfTwoBranches (const TwoBranchTaps& taps, const double* newest) noexcept
{
    double y0 = 0.0, y1 = 0.0;
    for (int k = 0; k < kBranchTaps; ++k)
    {
        y0 = std::fma (taps[k][0], newest[-k], y0);
        y1 = std::fma (taps[k][1], newest[-k], y1);
    }
    return maxPropagatingNaN (std::abs (y0), std::abs (y1));
}

#if LATHEWISE_AVX2
void VectorMath::largestOfTwoBranchesRun (const TwoBranchTaps& taps, const double* newest, int n, double* out) noexcept
{
    int j = 0;
    const __m256d signMask = _mm256_set1_pd (-0.0);
    for (; j + 4 <= n; j += 4)
    {
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        for (int k = 0; k < kBranchTaps; ++k)
        {
            const __m256d x = _mm256_loadu_pd (newest + j - k);
            a0 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][0]), x, a0);
            a1 = _mm256_fmadd_pd (_mm256_broadcast_sd (&taps[k][1]), x, a1);
        }
        a0 = _mm256_andnot_pd (signMask, a0);
        a1 = _mm256_andnot_pd (signMask, a1);
        const __m256d nan = _mm256_cmp_pd (a0, a1, _CMP_UNORD_Q);
        _mm256_storeu_pd (out + j, _mm256_or_pd (_mm256_max_pd (a0, a1), nan));
    }
    for (; j < n; ++j)
        out[j] = largestOfTwoBranches (taps, newest + j);
}
#else
void VectorMath::largestOfTwoBranchesRun (const TwoBranchTaps& taps, const double* newest, int n, double* out) noexcept
{
    for (int j = 0; j < n; ++j)
        out[j] = largestOfTwoBranches (taps, newest + j);
}
#endif

void VectorMath::interpolatedDot (const float* row, const float* slope, double weight, const float* const* x,
                                  int channels, int taps, double* y) noexcept
{
    // The channel count is settled once here, outside the tap loop. Any count other than 2 runs as
    // one channel, which reads x[0] and writes y[0] only.
    if (channels == 2)
        interpolatedDotOf<2> (row, slope, weight, x, taps, y);
    else
        interpolatedDotOf<1> (row, slope, weight, x, taps, y);
}

bool VectorMath::allFinite (const float* samples, int n) noexcept
{
    // An empty run counts as finite.
    return std::all_of (samples, samples + n, [] (float x) { return std::isfinite (x); });
}

// The largest of the run starts below every number, so a run of NaNs leaves
// the hold as it was; larger and the maximum instructions return their second
// operand when either is a NaN, which keeps a NaN out of the running maximum.
// Maxima are exact, so their order does not matter.
void VectorMath::holdLargestMagnitude (const float* samples, int n, double& hold) noexcept
{
    float largest = -std::numeric_limits<float>::infinity();
    int i = 0;
#if LATHEWISE_AVX2
    // Clears the top bit of each float, its sign, which gives the magnitude.
    const auto signless = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    auto lanes = _mm256_set1_ps (largest);
    for (; i + 8 <= n; i += 8)
        lanes = _mm256_max_ps (_mm256_and_ps (_mm256_loadu_ps (samples + i), signless), lanes);
    // With fewer than 8 samples the lanes still hold minus infinity, and the scalar loop does all
    // the work.
    largest = largestLane (lanes);
#endif
    for (; i < n; ++i)
        largest = larger (std::abs (samples[i]), largest);
    // Widening to double is exact. For n = 0 largest is still minus infinity and hold keeps its
    // value; a hold that is already a NaN stays one, since the comparison is false.
    hold = larger (static_cast<double> (largest), hold);
}

void VectorMath::holdLargest (const double* values, int n, double& hold) noexcept
{
    double largest = -std::numeric_limits<double>::infinity();
    int i = 0;
#if LATHEWISE_AVX2
    auto lanes = _mm256_set1_pd (largest);
    for (; i + 4 <= n; i += 4)
        lanes = _mm256_max_pd (_mm256_loadu_pd (values + i), lanes);
    // The lanes carry on into the scalar tail, so the last n mod 4 values compete with the maximum
    // found so far.
    largest = largestLane (lanes);
#endif
    for (; i < n; ++i)
        largest = larger (values[i], largest);
    hold = larger (largest, hold);
}
} // namespace lathewise
