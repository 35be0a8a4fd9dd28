#include "VectorMath.h"

#include <cmath>

#if defined(__AVX2__) && defined(__FMA__) && defined(__x86_64__) && defined(__GLIBC__)
#define LATHEWISE_LIBMVEC 1
#include <immintrin.h>

// glibc's vector math library, AVX2 variants: four doubles per call.
extern "C" __m256d _ZGVdN4v_exp (__m256d);
extern "C" __m256d _ZGVdN4v_log (__m256d);
extern "C" __m256d _ZGVdN4v_log10 (__m256d);
#endif

namespace lathewise
{
namespace
{
constexpr double kLn2 = 0.69314718055994530942;

#if LATHEWISE_LIBMVEC
__m256d logCosh4 (__m256d v) noexcept
{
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
    const auto reducing = _mm256_cmp_pd (gains, one, _CMP_LT_OQ);
    const auto db = _mm256_mul_pd (_mm256_set1_pd (-20.0), _ZGVdN4v_log10 (_mm256_blendv_pd (one, gains, reducing)));
    return _mm256_and_pd (db, reducing);
}
#endif
} // namespace

#if LATHEWISE_LIBMVEC
double VectorMath::logCosh (double v) noexcept
{
    return _mm256_cvtsd_f64 (logCosh4 (_mm256_set1_pd (v)));
}

void VectorMath::logCoshes (double* values, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd (values + i, logCosh4 (_mm256_loadu_pd (values + i)));
    for (; i < n; ++i)
        values[i] = logCosh (values[i]);
}

void VectorMath::reductionsDb (const double* gains, float* reductionDb, int n) noexcept
{
    int i = 0;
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

void VectorMath::reductionsDb (const double* gains, float* reductionDb, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        reductionDb[i] = gains[i] < 1.0 ? static_cast<float> (-20.0 * std::log10 (gains[i])) : 0.0f;
}
#endif
} // namespace lathewise
