// The real transform against a direct sum, and its planner entered from many
// threads at once beside JUCE's own FFT engine, as an album's tracks and a
// song's timeline do.
#include "core/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using lathewise::RealFft;

TEST (RealFft, ForwardTransformIsTheDirectSum)
{
    constexpr int n = 64;
    RealFft fft (n);
    for (int i = 0; i < n; ++i)
        fft.timeData()[i] = std::sin (0.3f * static_cast<float> (i)) + 0.25f * static_cast<float> (i % 5);
    std::vector<float> x (fft.timeData(), fft.timeData() + n);
    fft.forward();
    for (int k = 0; k < fft.getNumBins(); ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; ++i)
            sum += static_cast<double> (x[static_cast<size_t> (i)])
                   * std::polar (1.0, -2.0 * std::numbers::pi * k * i / n);
        EXPECT_NEAR (fft.bins()[k].real(), sum.real(), 1e-4) << k;
        EXPECT_NEAR (fft.bins()[k].imag(), sum.imag(), 1e-4) << k;
    }
}

TEST (RealFft, PlansFromManyThreadsBesideJucesEngine)
{
    std::atomic<int> planned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&planned, t]
            {
                for (int round = 0; round < 40; ++round)
                {
                    if ((t + round) % 2 == 0)
                    {
                        RealFft fft (1024 << (round % 3));
                        fft.forward();
                    }
                    else
                    {
                        juce::dsp::FFT fft (9 + round % 3);
                        std::vector<float> data (static_cast<size_t> (2 * fft.getSize()), 0.0f);
                        fft.performRealOnlyForwardTransform (data.data());
                    }
                    planned.fetch_add (1);
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (planned.load(), 8 * 40);
}
