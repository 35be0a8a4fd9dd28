#pragma once

namespace lathewise
{
/** Elementwise transcendental functions over arrays of doubles. Where the build
    targets AVX2 on glibc they run four values per call through the C library's
    vector math library (libmvec); a single value takes one lane of the same
    call, so an array and a run of single values give the same results. Other
    builds use the scalar C library functions. */
class VectorMath
{
public:
    /** ln cosh v, written as |v| + ln (1 + e^(-2|v|)) - ln 2 so it cannot overflow. */
    static double logCosh (double v) noexcept;

    /** values[i] = ln cosh values[i] for i < n. */
    static void logCoshes (double* values, int n) noexcept;

    /** reductionDb[i] = -20 log10 gains[i] for gains below 1, else 0. */
    static void reductionsDb (const double* gains, float* reductionDb, int n) noexcept;
};
} // namespace lathewise
