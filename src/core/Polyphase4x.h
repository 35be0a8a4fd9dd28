#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "VectorMath.h"

namespace lathewise
{
/** The 4x interpolation filter behind the engine's streaming true-peak figures
    (the loudness meter, the standalone true-peak meter, and the true-peak
    limiter at 48 kHz and below; Polyphase2x serves it at 88.2 and 96 kHz): a
    48-tap Kaiser-windowed sinc (beta 8) cut off at the input's Nyquist
    frequency, split into four polyphase branches of 12 taps.

    The design is independent of the sample rate and holds no state. A consumer
    takes the phase table once when it is prepared and runs the branches itself
    over a 12-sample history per channel:

        y_p = sum over k = 0..11 of table[p][k] * x[n - k]     (fused multiply-adds, k upward, from 0)

    Branch p is the interpolated signal (23.5 - p) / 4 input samples before the
    newest one: 5.875, 5.625, 5.375 and 5.125 samples back, i.e. 1/8, 3/8, 5/8 and
    7/8 of the way between the inputs 6 and 5 samples old. Anything that acts on a
    peak before it is heard needs at least 6 samples of look-ahead; meters that
    only take maxima need no alignment. None of the branches reproduces an input
    sample, so a true-peak candidate always includes the raw sample too. */
class Polyphase4x
{
public:
    static constexpr int kNumPhases = VectorMath::kBranches;
    static constexpr int kTapsPerPhase = VectorMath::kBranchTaps;
    static constexpr int kNumTaps = kNumPhases * kTapsPerPhase;
    /** The most consecutive outputs a consumer runs through largestMagnitudes at once. */
    static constexpr int kMaxRun = 256;

    /** Row p (0..3), tap k (0..11) holds prototype coefficient p + 4k; every row
        is normalised to a DC gain of exactly 1. */
    using PhaseTable = std::array<std::array<double, kTapsPerPhase>, kNumPhases>;

    /** Modified Bessel function of the first kind, order 0, by its power series
        (at most 30 terms after the leading 1). */
    static double besselI0 (double x);

    /** Designs the four normalised branches. Runs once per prepare of a consumer. */
    static PhaseTable designPhases();

    /** The branches of a Kaiser-windowed sinc (beta 8) of phases x tapsPerPhase
        taps cut off at the input's Nyquist frequency: row p, tap k holds
        prototype coefficient p + phases * k, every row normalised to a DC gain
        of exactly 1 (each branch on its own, so the passband gain is 1 per
        branch, not phases; the raw sums exceed 1 by less than 1e-4). */
    template <int phases, int tapsPerPhase>
    static std::array<std::array<double, tapsPerPhase>, phases> designBranches();

    /** One channel's interpolation history: the 12 most recent input samples,
        widened to double. The ring is stored twice over (positions p and p + 12
        hold the same sample), so the 12 values from the newest backwards are
        always contiguous and no tap needs a wrapped index. The write position is
        kept by the consumer (the limiter shares one across its channels). */
    struct History
    {
        std::array<double, 2 * kTapsPerPhase> values{};

        void clear() noexcept { values.fill (0.0); }

        /** Stores x at write position pos (0..11) and returns a pointer p such that
            p[-k] is the sample k steps old, k = 0..11. */
        const double* store (int pos, double x) noexcept
        {
            values[static_cast<size_t> (pos)] = x;
            values[static_cast<size_t> (pos + kTapsPerPhase)] = x;
            return values.data() + pos + kTapsPerPhase;
        }
    };

    /** The phase table laid out tap by tap, so that the four branches of one tap
        sit side by side and run in one vector register. Each branch still sums its
        own 12 products in its own order (k = 0 first, fused multiply-adds from 0),
        so the vector and scalar paths give bit-identical results. */
    class Kernel
    {
    public:
        Kernel() = default;
        explicit Kernel (const PhaseTable& table) noexcept { assign (table); }

        void assign (const PhaseTable& table) noexcept { VectorMath::layTapByTap (table, taps); }

        /** The four branch outputs for the history ending at newest (see History::store). */
        void run (const double* newest, double (&y)[kNumPhases]) const noexcept
        {
            VectorMath::fourBranches (taps, newest, y);
        }

        /** The largest |y_p| of the four branches. No tap is zero, so a NaN in the
            history makes every branch NaN and the result NaN, which a caller's
            `candidate > hold` test then ignores. */
        double largestMagnitude (const double* newest) const noexcept
        {
            return VectorMath::largestOfFourBranches (taps, newest);
        }

        /** largestMagnitude for n consecutive outputs: out[j] is the result for
            the history ending at newest[j] (newest[j - k], k = 0..11, readable),
            equal to largestMagnitude (newest + j). */
        void largestMagnitudes (const double* newest, int n, double* out) const noexcept
        {
            VectorMath::largestOfFourBranchesRun (taps, newest, n, out);
        }

    private:
        alignas (32) VectorMath::BranchTaps taps{};
    };
};
template <int phases, int tapsPerPhase>
std::array<std::array<double, tapsPerPhase>, phases> Polyphase4x::designBranches()
{
    constexpr int taps = phases * tapsPerPhase;
    constexpr double centreTap = (taps - 1) / 2.0; // between the two middle taps
    constexpr double sincStretch = 1.0 / phases;   // zero crossings every phases taps
    constexpr double kaiserBeta = 8.0;
    constexpr double tinyMagnitude = 1e-15;
    const double windowNorm = besselI0 (kaiserBeta);

    std::array<double, taps> prototype{};
    for (int j = 0; j < taps; ++j)
    {
        const double t = static_cast<double> (j) - centreTap;
        const double u = sincStretch * t;
        const double sinc =
            std::abs (u) < tinyMagnitude ? 1.0 : std::sin (std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = t / centreTap;
        // The window stays above zero at the ends: the outermost taps weigh 1 / I0(beta).
        const double window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / windowNorm;
        prototype[static_cast<size_t> (j)] = sinc * window;
    }

    std::array<std::array<double, tapsPerPhase>, phases> table{};
    for (int p = 0; p < phases; ++p)
    {
        auto& row = table[static_cast<size_t> (p)];
        for (int k = 0; k < tapsPerPhase; ++k)
            row[static_cast<size_t> (k)] = prototype[static_cast<size_t> (p + phases * k)];
        double sum = 0.0;
        for (double tap : row)
            sum += tap;
        if (std::abs (sum) > tinyMagnitude)
            for (double& tap : row)
                tap /= sum;
    }
    return table;
}
} // namespace lathewise
