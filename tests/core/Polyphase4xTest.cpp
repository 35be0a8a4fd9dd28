/*
 * Checks a four-branch interpolator that estimates a signal between its samples, from its window
 * function and tap table up to its vector kernels. Two helpers compute all branch outputs for a
 * signal, one from the plain sum and one through the ring history and kernel. The tests compare
 * the two exactly, or hold the ring's output against sines and constants whose true values are
 * known. In the ring, a sample is stored first and the kernel then runs on the pointer that the
 * store returned.
 */
#include "core/Polyphase4x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using lathewise::Polyphase4x;

namespace
{
constexpr int kTaps = Polyphase4x::kTapsPerPhase;
constexpr int kPhases = Polyphase4x::kNumPhases;

/** Branch outputs for every sample of a signal, computed straight from the
    definition on a plain array (zeros before the start), not through the ring. */
std::vector<std::array<double, kPhases>> branchesByDefinition (const Polyphase4x::PhaseTable& table,
                                                               const std::vector<double>& x)
{
    std::vector<std::array<double, kPhases>> out (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        for (int p = 0; p < kPhases; ++p)
        {
            double acc = 0.0;
            for (int k = 0; k < kTaps; ++k)
            {
                // Tap 0 weighs the newest sample and tap k the one k samples earlier. The
                // comparison comes before the subtraction because the indices are unsigned and
                // would wrap near the start.
                const double past = n >= static_cast<size_t> (k) ? x[n - static_cast<size_t> (k)] : 0.0;
                // The fused multiply-add rounds once per tap, and the sum runs from the newest
                // sample to the oldest. Rounding depends on both, so changing either can break the
                // exact comparison with the kernel.
                acc = std::fma (table[static_cast<size_t> (p)][static_cast<size_t> (k)], past, acc);
            }
            out[n][static_cast<size_t> (p)] = acc;
        }
    return out;
}

/** Runs a signal through one History and Kernel as a consumer does. */
std::vector<std::array<double, kPhases>> branchesThroughRing (const Polyphase4x::PhaseTable& table,
                                                              const std::vector<double>& x)
{
    const Polyphase4x::Kernel kernel (table);
    // The history is read before twelve samples have been stored, so it must start as zeros to
    // agree with the definition's zeros before the start.
    Polyphase4x::History history;
    int pos = 0;
    std::vector<std::array<double, kPhases>> out (x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        double y[kPhases];
        kernel.run (history.store (pos, x[n]), y);
        // The write position has to advance by one and wrap at the tap count, so that each store
        // replaces the oldest sample.
        pos = (pos + 1) % kTaps;
        for (int p = 0; p < kPhases; ++p)
            out[n][static_cast<size_t> (p)] = y[p];
    }
    return out;
}
} // namespace

TEST (Polyphase4x, BesselI0MatchesTheLibraryBesselFunction)
{
    EXPECT_EQ (Polyphase4x::besselI0 (0.0), 1.0);
    for (double x : {0.1, 0.5, 1.0, 2.5, 4.0, 8.0, 12.0, 20.0})
    {
        const double expected = std::cyl_bessel_i (0.0, x);
        EXPECT_NEAR (Polyphase4x::besselI0 (x), expected, expected * 1e-13) << "x = " << x;
    }
    // A fixed figure checks the series without relying on the library function; 8 is also the
    // window's beta.
    EXPECT_NEAR (Polyphase4x::besselI0 (8.0), 427.564, 0.001);
}

TEST (Polyphase4x, PhasesHaveUnityDcGainAndMirrorEachOther)
{
    const auto table = Polyphase4x::designPhases();
    for (int p = 0; p < kPhases; ++p)
    {
        // The taps of a branch are its gain for a constant input, so a sum of 1 passes a steady
        // level unchanged.
        double sum = 0.0;
        for (double tap : table[static_cast<size_t> (p)])
            sum += tap;
        EXPECT_NEAR (sum, 1.0, 1e-14) << "phase " << p;
    }
    for (int k = 0; k < kTaps; ++k)
    {
        const auto kk = static_cast<size_t> (k);
        // Reversing a branch gives its partner, 0 with 3 and 1 with 2: tap 6 of branch 0 equals
        // tap 11 - 6 = 5 of branch 3.
        const auto mirrored = static_cast<size_t> (kTaps - 1 - k);
        EXPECT_NEAR (table[3][kk], table[0][mirrored], 1e-15) << "tap " << k;
        EXPECT_NEAR (table[2][kk], table[1][mirrored], 1e-15) << "tap " << k;
    }
    // Branch 0 lies 23.5 / 4 = 5.875 samples back, so tap 6 is the nearest and the largest. Branch
    // 3 lies 20.5 / 4 = 5.125 back, which makes it tap 5.
    EXPECT_NEAR (table[0][6], 0.973, 0.001);
    for (int k = 0; k < kTaps; ++k)
    {
        EXPECT_LE (std::abs (table[0][static_cast<size_t> (k)]), table[0][6]) << "tap " << k;
        EXPECT_LE (std::abs (table[3][static_cast<size_t> (k)]), table[3][5]) << "tap " << k;
    }
}

TEST (Polyphase4x, RingAndVectorKernelReproduceTheDefinitionBitForBit)
{
    const auto table = Polyphase4x::designPhases();
    std::vector<double> x (200);
    uint32_t seed = 12345;
    for (auto& v : x)
    {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same noise on every
        // run.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double> (static_cast<float> (seed) / 4294967296.0f) * 2.0 - 1.0;
    }
    const auto expected = branchesByDefinition (table, x);
    const auto actual = branchesThroughRing (table, x);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t p = 0; p < kPhases; ++p)
            ASSERT_EQ (actual[n][p], expected[n][p]) << "sample " << n << " phase " << p;
}

TEST (Polyphase4x, BranchesInterpolateSinesAtTheirDocumentedTimes)
{
    // Branch p describes the signal (23.5 - p) / 4 samples before the newest
    // sample. Tolerances follow the design: a flat passband at low frequencies;
    // a 48-tap Kaiser window with beta 8 has a transition band about 0.43 fs wide
    // centred on the input Nyquist frequency, so it droops from about 0.28 fs on.
    struct Case
    {
        const char* name;
        double cyclesPerSample;
        double phaseRad;
        double tolerance;
    };
    const Case cases[] = {
        {"fs/40", 1.0 / 40.0, 0.3, 2e-4},
        {"fs/8", 1.0 / 8.0, 1.1, 2e-3},
        {"fs/6 at 60 degrees", 1.0 / 6.0, std::numbers::pi / 3.0, 5e-3},
        {"fs/4 at 45 degrees", 0.25, std::numbers::pi / 4.0, 0.02},
        {"0.4 fs, in the transition band", 0.4, 0.7, 0.25},
    };
    const auto table = Polyphase4x::designPhases();
    for (const auto& c : cases)
    {
        std::vector<double> x (400);
        const double w = 2.0 * std::numbers::pi * c.cyclesPerSample;
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = std::sin (w * static_cast<double> (n) + c.phaseRad);
        const auto y = branchesThroughRing (table, x);
        double worst = 0.0;
        // By sample 100 the zeros before the start have long left the twelve-sample history, so
        // only the steady sine is measured.
        for (size_t n = 100; n < x.size(); ++n)
            for (int p = 0; p < kPhases; ++p)
            {
                // For n = 100 the branches stand at 94.125, 94.375, 94.625 and 94.875: a quarter
                // sample apart, and none of them on an input sample.
                const double t = static_cast<double> (n) - (23.5 - p) / 4.0;
                worst = std::max (worst, std::abs (y[n][static_cast<size_t> (p)] - std::sin (w * t + c.phaseRad)));
            }
        EXPECT_LT (worst, c.tolerance) << c.name;
    }
}

TEST (Polyphase4x, ConstantImpulseAndQuarterRateSineEdgeCases)
{
    const auto table = Polyphase4x::designPhases();
    const Polyphase4x::Kernel kernel (table);

    const auto ones = branchesThroughRing (table, std::vector<double> (30, 1.0));
    // From index 11 on, the history holds nothing but ones.
    for (size_t n = kTaps - 1; n < ones.size(); ++n)
        for (size_t p = 0; p < kPhases; ++p)
            EXPECT_NEAR (ones[n][p], 1.0, 1e-14) << "sample " << n << " phase " << p;

    std::vector<double> impulse (30, 0.0);
    impulse[0] = 1.0;
    double largest = 0.0;
    Polyphase4x::History history;
    // A single 1 moving through the history makes each branch output its taps in turn, so the
    // largest magnitude is the largest tap of the table. A result below 0.974 also shows that the
    // raw sample of 1 is not counted.
    for (size_t n = 0; n < impulse.size(); ++n)
        largest =
            std::max (largest, kernel.largestMagnitude (history.store (static_cast<int> (n % kTaps), impulse[n])));
    EXPECT_NEAR (largest, table[0][6], 1e-15);
    EXPECT_LT (largest, 0.974);

    // All samples at +-sqrt(1/2): the interpolated crest reads about 0.98, 2.8 dB
    // above the samples, and never the 1.0 that lies halfway between two samples.
    std::vector<double> sine (64);
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = std::sin (std::numbers::pi / 2.0 * static_cast<double> (n) + std::numbers::pi / 4.0);
    // The impulse run ended at position 29 % 12 = 5 and the next loop starts again at 0; clearing
    // keeps the old samples and their order out of the result.
    history.clear();
    largest = 0.0;
    for (size_t n = 0; n < sine.size(); ++n)
    {
        const double m = kernel.largestMagnitude (history.store (static_cast<int> (n % kTaps), sine[n]));
        // The first outputs still mix the zeros before the onset with the sine, and that step
        // could raise the maximum.
        if (n >= kTaps)
            largest = std::max (largest, m);
    }
    EXPECT_GT (largest, 0.97);
    EXPECT_LT (largest, 1.0);
    // The nearest branches miss the crest by an eighth of a sample, or 11.25 degrees at this rate:
    // cos(11.25 degrees) = 0.981, and 20 log10(0.981 / 0.707) is about 2.8 dB.
    EXPECT_NEAR (20.0 * std::log10 (largest / std::sqrt (0.5)), 2.8, 0.1);
}

TEST (Polyphase4x, NaNInTheHistoryGivesNaNForEveryBranch)
{
    const Polyphase4x::Kernel kernel (Polyphase4x::designPhases());
    Polyphase4x::History history;
    history.store (0, 0.5);
    const double* newest = history.store (1, std::nan (""));
    double y[kPhases];
    kernel.run (newest, y);
    for (double v : y)
        EXPECT_TRUE (std::isnan (v));
    // Comparisons with NaN are false, so a maximum built on them could drop it; the kernel has to
    // pass it on.
    EXPECT_TRUE (std::isnan (kernel.largestMagnitude (newest)));
}

// The block form must give exactly what one output at a time gives, including
// a tail shorter than a register and a NaN that reaches only some outputs.
TEST (Polyphase4x, BlockOfOutputsEqualsOneAtATime)
{
    const Polyphase4x::Kernel kernel (Polyphase4x::designPhases());
    // Eleven samples of lead-in give each of the 103 outputs a full history, and 103 is odd, so
    // vectors of two or more leave a tail.
    std::vector<double> x (kTaps - 1 + 103);
    uint32_t seed = 99;
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double> (static_cast<float> (seed) / 4294967296.0f) * 2.2 - 1.1;
    }
    // Output j reads x[j] to x[j + 11], so this NaN reaches outputs 49 to 60, twelve in all, with
    // clean outputs on both sides.
    x[60] = std::nan ("");
    const double* newest = x.data() + kTaps - 1;
    const int n = static_cast<int> (x.size()) - (kTaps - 1);
    std::vector<double> block (static_cast<size_t> (n));
    kernel.largestMagnitudes (newest, n, block.data());
    int nans = 0;
    for (int j = 0; j < n; ++j)
    {
        const double single = kernel.largestMagnitude (newest + j);
        if (std::isnan (single))
        {
            // NaN never compares equal, not even to itself, so these outputs need their own check.
            EXPECT_TRUE (std::isnan (block[static_cast<size_t> (j)])) << j;
            ++nans;
        }
        else
            EXPECT_EQ (block[static_cast<size_t> (j)], single) << j;
    }
    EXPECT_EQ (nans, kTaps) << "the NaN reaches the twelve outputs whose history holds it";
}
