#pragma once

#include <complex>

namespace lathewise::test
{
/** The discrete-time Fourier transform of count samples at one frequency,
    sum x[n] e^(-j 2 pi f n / fs), in double. On an impulse response it gives the
    system's complex response at f; on a steady sinusoid spanning a whole number
    of cycles, 2 |X| / count is its amplitude. */
std::complex<double> dftAt (const float* samples, int count, double frequencyHz, double sampleRate);

/** Amplitude of the component at frequencyHz; count should span whole cycles. */
double sinusoidAmplitude (const float* samples, int count, double frequencyHz, double sampleRate);

/** 20 log10 of amplitude relative to reference, floored at -300 dB. */
double relativeDb (double amplitude, double reference);
} // namespace lathewise::test
