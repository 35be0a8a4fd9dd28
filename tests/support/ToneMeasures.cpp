/*
 * Measures signals in three independent ways: the amplitude of one known tone, the power within a
 * frequency band, and the error against an ideal sine. Both decibel results are floored at 1e-30
 * before the logarithm, so silence reads -300 dB instead of minus infinity.
 */
#include "ToneMeasures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lathewise::test
{
double toneAmplitude (const float* x, int n, double sampleRate, double frequencyHz)
{
    // Normal equations of x ~ a sin + b cos, solved exactly (2 x 2).
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    for (int i = 0; i < n; ++i)
    {
        const double s = std::sin (w * i);
        const double c = std::cos (w * i);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    // Cramer's rule on the 2 x 2 system. The frequency must lie strictly between 0 and half the
    // sample rate, or the sine column vanishes and the determinant with it.
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::sqrt (a * a + b * b);
}

double bandPowerDb (const float* x, int n, double sampleRate, double loHz, double hiHz)
{
    constexpr int order = 12;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> frame (2 * size);
    // Rounding inwards keeps only bins whose centres lie in the band: at 48000 Hz bins are
    // 11.71875 Hz apart, so 100 to 1000 Hz covers bins 9 to 85.
    const int loBin = static_cast<int> (std::ceil (loHz * size / sampleRate));
    const int hiBin = static_cast<int> (std::floor (hiHz * size / sampleRate));

    double total = 0.0;
    int frames = 0;
    // Only whole frames count; with fewer than 4096 samples none is taken and the result is the
    // -300 dB floor.
    for (int start = 0; start + size <= n; start += size / 2, ++frames)
    {
        // The transform works in place on a buffer of twice its size, so the previous frame's
        // output must be cleared first.
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t)i] =
                x[start + i]
                * static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = loBin; k <= hiBin; ++k)
            total += static_cast<double> (frame[(size_t)k]) * frame[(size_t)k];
    }
    return 10.0 * std::log10 (std::max (total / std::max (frames, 1), 1e-30));
}

double sineErrorDb (const float* x, int from, int to, double sampleRate, double frequencyHz, double amplitude)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequencyHz / sampleRate;
    double sum = 0.0;
    for (int j = from; j < to; ++j)
    {
        // The phase follows the absolute index j, so a later start still compares against a sine
        // that began at x[0].
        const double d = static_cast<double> (x[j]) - amplitude * std::sin (w * j);
        sum += d * d;
    }
    return 10.0 * std::log10 (std::max (sum / std::max (to - from, 1), 1e-30));
}
} // namespace lathewise::test
