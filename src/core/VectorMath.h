#pragma once

#include <array>
#include <cstddef>

namespace lathewise
{
/** Every hand-vectorised loop of the engine, in one translation unit. Where the
    build targets AVX2 and FMA (the LATHEWISE_HARDWARE_FMA option, on by
    default) they run on 256-bit registers, the transcendental functions through
    glibc's vector math library (libmvec); with the option off the same
    functions run as plain scalar loops that any x86-64 or other target can
    compile. Within one build a single value and an array give the same
    results. */
class VectorMath
{
public:
    /** True when none of the n samples is a NaN or an infinity. */
    static bool allFinite (const float* samples, int n) noexcept;

    /** hold becomes the larger of itself and every |samples[i]|, i < n, as a
        hold updated sample by sample with "if (|x| > hold) hold = |x|" would:
        a NaN sample never enters it. */
    static void holdLargestMagnitude (const float* samples, int n, double& hold) noexcept;

    /** The same for values as they are (no magnitude). */
    static void holdLargest (const double* values, int n, double& hold) noexcept;

    /** ln cosh v, written as |v| + ln (1 + e^(-2|v|)) - ln 2 so it cannot overflow. */
    static double logCosh (double v) noexcept;

    /** values[i] = ln cosh values[i] for i < n. */
    static void logCoshes (double* values, int n) noexcept;

    /** The antiderivative quotients of a run of curve inputs: for i < n,
        quotients[i] = ((lnCosh[i + 1] - lnCosh[i]) - k dx tanhBias) / (kkSlope dx)
        with dx = inputs[i + 1] - inputs[i], each value in double as a scalar
        line of that formula rounds it (the product k dx first, subtracted
        from the difference in one fused multiply-add where the build has
        them), four at a time. */
    static void antiderivativeQuotients (const double* inputs, const double* lnCosh, int n, double k, double tanhBias,
                                         double kkSlope, double* quotients) noexcept;

    /** db[i] = 10 log10 (max (powers[i], floorPower)) for a positive
        floorPower: the float logarithm times 10 in float, as a scalar loop
        writes it. The vector path takes the logarithm in double and rounds it
        to float, which agrees with the float function to its last bit or
        within one step of it. */
    static void powersToDecibels (const float* powers, float* db, int n, float floorPower) noexcept;

    /** gains[i] = 10^(db[i] / 20), the quotient taken in float as a scalar
        loop takes it; the vector path raises 10 to it in double, rounded to
        float. */
    static void decibelsToGains (const float* db, float* gains, int n) noexcept;

    /** reductionDb[i] = -20 log10 gains[i] for gains below 1, else 0. */
    static void reductionsDb (const double* gains, float* reductionDb, int n) noexcept;

    /** Taps per branch of the four-branch kernels below. */
    static constexpr int kBranchTaps = 12;
    static constexpr int kBranches = 4;
    /** Four branches laid out tap by tap, taps[k][p], 32-byte aligned. */
    using BranchTaps = double[kBranchTaps][kBranches];

    /** A phase table (row p, tap k) laid out tap by tap, as the branch runs
        read it: taps[k][p] = table[p][k]. */
    template <size_t phases>
    static void layTapByTap (const std::array<std::array<double, kBranchTaps>, phases>& table,
                             double (&taps)[kBranchTaps][phases]) noexcept
    {
        for (int k = 0; k < kBranchTaps; ++k)
            for (size_t p = 0; p < phases; ++p)
                taps[k][p] = table[p][static_cast<size_t> (k)];
    }

    /** y[p] = sum over k = 0..11 of taps[k][p] * newest[-k], each branch summed
        k upward from 0 in fused multiply-adds. */
    static void fourBranches (const BranchTaps& taps, const double* newest, double (&y)[kBranches]) noexcept;

    /** The largest |y_p| of fourBranches; NaN when any branch is NaN. */
    static double largestOfFourBranches (const BranchTaps& taps, const double* newest) noexcept;

    /** out[j] = largestOfFourBranches (taps, newest + j) for j < n, four outputs
        per register (newest[j - k], k = 0..11, readable). */
    static void largestOfFourBranchesRun (const BranchTaps& taps, const double* newest, int n, double* out) noexcept;

    static constexpr int kTwoBranches = 2;
    /** Two branches laid out tap by tap, taps[k][p], 16-byte aligned. */
    using TwoBranchTaps = double[kBranchTaps][kTwoBranches];

    /** The larger |y_p| of two branches, each y_p = sum over k = 0..11 of
        taps[k][p] * newest[-k] summed k upward from 0 in fused multiply-adds;
        NaN when either branch is NaN. */
    static double largestOfTwoBranches (const TwoBranchTaps& taps, const double* newest) noexcept;

    /** out[j] = largestOfTwoBranches (taps, newest + j) for j < n, four outputs
        per register (newest[j - k], k = 0..11, readable). */
    static void largestOfTwoBranchesRun (const TwoBranchTaps& taps, const double* newest, int n, double* out) noexcept;

    /** Taps of interpolatedDot come in multiples of this. */
    static constexpr int kDotTapMultiple = 8;

    /** One output sample of channels (1 or 2) inputs x[c]: sum over k < taps of
        (row[k] + weight * slope[k]) * x[c][k], the kernel interpolated between
        two phases and shared by the channels. Each channel accumulates in double
        in eight lanes (tap k in lane k mod 8), lane i + 4 added to lane i, then
        (0 + 1) + (2 + 3), so the result does not depend on how many channels run
        together. */
    static void interpolatedDot (const float* row, const float* slope, double weight, const float* const* x,
                                 int channels, int taps, double* y) noexcept;
};
} // namespace lathewise
