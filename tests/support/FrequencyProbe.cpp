/*
 * Measures single frequencies by direct summation, without an FFT, so the frequency need not fall
 * on a bin.
 */
#include "FrequencyProbe.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lathewise::test
{
std::complex<double> dftAt (const float* samples, int count, double frequencyHz, double sampleRate)
{
    const auto w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    std::complex<double> sum = 0.0;
    for (int n = 0; n < count; ++n)
        sum += static_cast<double> (samples[n]) * std::polar (1.0, -w * static_cast<double> (n));
    return sum;
}

double sinusoidAmplitude (const float* samples, int count, double frequencyHz, double sampleRate)
{
    // A real sinusoid puts half its amplitude at the negative frequency: amplitude 0.5 over 1000
    // samples gives 250, and 2 * 250 / 1000 = 0.5.
    return 2.0 * std::abs (dftAt (samples, count, frequencyHz, sampleRate)) / static_cast<double> (count);
}

double relativeDb (double amplitude, double reference)
{
    // The inner limit keeps log10 away from zero.
    return std::max (-300.0, 20.0 * std::log10 (std::max (amplitude, 1.0e-300) / reference));
}
} // namespace lathewise::test
