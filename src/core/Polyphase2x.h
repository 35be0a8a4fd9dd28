#pragma once

#include <array>
#include <cstddef>

#include "VectorMath.h"

namespace lathewise
{
/** The 2x sibling of Polyphase4x, for rates where the true-peak detection of
    the limiter interpolates twice (Oversampling): a 24-tap Kaiser-windowed
    sinc (beta 8) cut off at the input's Nyquist frequency, split into two
    branches of 12 taps. It spans the same 12 input samples with the same
    window shape, so at 96 kHz it resolves what Polyphase4x resolves at 48 kHz.

        y_p = sum over k = 0..11 of table[p][k] * x[n - k]     (fused multiply-adds, k upward, from 0)

    Branch p is the interpolated signal (11.5 - p) / 2 input samples before the
    newest one: 5.75 and 5.25 samples back, 1/4 and 3/4 of the way between the
    inputs 6 and 5 samples old. With the raw samples, at 96 kHz, that is the
    points 0, 1/8, 3/8, 1/2, 5/8 and 7/8 of a 48 kHz period, the 4x points at
    48 kHz among them, with the 4x kernel's 6 samples of lateness. */
class Polyphase2x
{
public:
    static constexpr int kNumPhases = 2;
    static constexpr int kTapsPerPhase = VectorMath::kBranchTaps;
    static constexpr int kNumTaps = kNumPhases * kTapsPerPhase;

    /** Row p (0..1), tap k (0..11) holds prototype coefficient p + 2k; every row
        is normalised to a DC gain of exactly 1. */
    using PhaseTable = std::array<std::array<double, kTapsPerPhase>, kNumPhases>;

    /** Designs the two normalised branches. Runs once per prepare of a consumer. */
    static PhaseTable designPhases();

    /** The phase table laid out tap by tap, for VectorMath's two-branch runs. */
    class Kernel
    {
    public:
        Kernel() = default;
        explicit Kernel (const PhaseTable& table) noexcept { assign (table); }

        void assign (const PhaseTable& table) noexcept { VectorMath::layTapByTap (table, taps); }

        /** The larger |y_p| of the two branches for the history ending at
            newest (newest[-k], k = 0..11); NaN when either is NaN. */
        double largestMagnitude (const double* newest) const noexcept
        {
            return VectorMath::largestOfTwoBranches (taps, newest);
        }

        /** largestMagnitude for n consecutive outputs: out[j] for the history
            ending at newest[j]. */
        void largestMagnitudes (const double* newest, int n, double* out) const noexcept
        {
            VectorMath::largestOfTwoBranchesRun (taps, newest, n, out);
        }

    private:
        alignas (16) VectorMath::TwoBranchTaps taps{};
    };
};
} // namespace lathewise
