#include "core/Polyphase2x.h"
#include "core/Polyphase4x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using lathewise::Polyphase2x;
using lathewise::Polyphase4x;

namespace
{
constexpr int kTaps = Polyphase2x::kTapsPerPhase;
constexpr int kPhases = Polyphase2x::kNumPhases;

/** Branch p of the table for the history ending at newest, from the definition. */
double branch (const Polyphase2x::PhaseTable& table, int p, const double* newest)
{
    double acc = 0.0;
    for (int k = 0; k < kTaps; ++k)
        acc = std::fma (table[static_cast<size_t> (p)][static_cast<size_t> (k)], newest[-k], acc);
    return acc;
}
} // namespace

TEST (Polyphase2x, PhasesHaveUnityDcGainAndMirrorEachOther)
{
    const auto table = Polyphase2x::designPhases();
    for (int p = 0; p < kPhases; ++p)
    {
        double sum = 0.0;
        for (double tap : table[static_cast<size_t> (p)])
            sum += tap;
        EXPECT_NEAR (sum, 1.0, 1e-14) << "phase " << p;
    }
    for (int k = 0; k < kTaps; ++k)
        EXPECT_NEAR (table[1][static_cast<size_t> (k)], table[0][static_cast<size_t> (kTaps - 1 - k)], 1e-15)
            << "tap " << k;
}

// Branch p describes the signal (11.5 - p) / 2 samples before the newest one.
// The prototype spans the 12 input samples the 4x one spans with the same
// window, so at a frequency in cycles per sample it interpolates as well: the
// tolerances are the 4x kernel's own (Polyphase4xTest).
TEST (Polyphase2x, BranchesInterpolateSinesAtTheirDocumentedTimes)
{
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
    };
    const auto table = Polyphase2x::designPhases();
    for (const auto& c : cases)
    {
        std::vector<double> x (400);
        const double w = 2.0 * std::numbers::pi * c.cyclesPerSample;
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = std::sin (w * static_cast<double> (n) + c.phaseRad);
        double worst = 0.0;
        for (size_t n = 100; n < x.size(); ++n)
            for (int p = 0; p < kPhases; ++p)
            {
                const double t = static_cast<double> (n) - (11.5 - p) / 2.0;
                worst = std::max (worst, std::abs (branch (table, p, x.data() + n) - std::sin (w * t + c.phaseRad)));
            }
        EXPECT_LT (worst, c.tolerance) << c.name;
    }
}

// The vector run, the single output and the definition agree bit for bit, and
// a NaN anywhere in an output's history makes that output NaN.
TEST (Polyphase2x, KernelRunsReproduceTheDefinitionBitForBit)
{
    const auto table = Polyphase2x::designPhases();
    const Polyphase2x::Kernel kernel (table);
    std::vector<double> x (300);
    uint32_t seed = 777;
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double> (static_cast<float> (seed) / 4294967296.0f) * 2.0 - 1.0;
    }
    x[200] = std::nan ("");
    const int first = kTaps - 1;
    const int n = static_cast<int> (x.size()) - first;
    std::vector<double> run (static_cast<size_t> (n));
    kernel.largestMagnitudes (x.data() + first, n, run.data());
    for (int j = 0; j < n; ++j)
    {
        const double* newest = x.data() + first + j;
        const double expected = std::max (std::abs (branch (table, 0, newest)), std::abs (branch (table, 1, newest)));
        const bool nanInHistory = first + j >= 200 && first + j < 200 + kTaps;
        if (nanInHistory)
        {
            EXPECT_TRUE (std::isnan (run[static_cast<size_t> (j)])) << "output " << j;
            EXPECT_TRUE (std::isnan (kernel.largestMagnitude (newest))) << "output " << j;
            continue;
        }
        ASSERT_EQ (run[static_cast<size_t> (j)], expected) << "output " << j;
        ASSERT_EQ (kernel.largestMagnitude (newest), expected) << "output " << j;
    }
}

// The reason 2x is enough at twice the rate: with the raw samples, the two
// branches at 1/4 and 3/4 of a 96 kHz period fall on every point the 4x
// branches give at 48 kHz (1/8, 3/8, 5/8, 7/8 of its period) and on its
// midpoint besides. So a 48 kHz signal carried to 96 kHz is read by 2x at
// least as high as 4x reads it at 48 kHz, up to the kernels' own error.
TEST (Polyphase2x, AtTwiceTheRateReadsEveryPointThe4xKernelReads)
{
    const auto table2 = Polyphase2x::designPhases();
    const auto table4 = Polyphase4x::designPhases();
    for (double cyclesPer48k : {0.05, 0.13, 0.21, 0.25, 0.3})
    {
        const double w = 2.0 * std::numbers::pi * cyclesPer48k;
        std::vector<double> x48 (400), x96 (800);
        for (size_t n = 0; n < x48.size(); ++n)
            x48[n] = std::sin (w * static_cast<double> (n) + 0.4);
        for (size_t n = 0; n < x96.size(); ++n)
            x96[n] = std::sin (w * static_cast<double> (n) / 2.0 + 0.4);
        double largest4x = 0.0, largest2x = 0.0;
        for (size_t n = 100; n < x48.size(); ++n)
        {
            largest4x = std::max (largest4x, std::abs (x48[n]));
            for (size_t p = 0; p < 4; ++p)
            {
                double acc = 0.0;
                for (size_t k = 0; k < 12; ++k)
                    acc = std::fma (table4[p][k], x48[n - k], acc);
                largest4x = std::max (largest4x, std::abs (acc));
            }
        }
        for (size_t n = 200; n < x96.size(); ++n)
        {
            largest2x = std::max (largest2x, std::abs (x96[n]));
            for (int p = 0; p < kPhases; ++p)
                largest2x = std::max (largest2x, std::abs (branch (table2, p, x96.data() + n)));
        }
        EXPECT_GE (largest2x, largest4x - 2e-3) << cyclesPer48k << " cycles per 48 kHz sample";
    }
}
