#pragma once

namespace lathewise::test
{
// Amplitude of the sinusoid at frequencyHz in x[0..n), by least-squares fit of
// a sine and a cosine (a lock-in measurement). Noise elsewhere in the spectrum
// averages out over long spans.
double toneAmplitude (const float* x, int n, double sampleRate, double frequencyHz);

// Mean power in dB of the part of x[0..n) between loHz and hiHz: Welch's
// average of Hann-windowed 4096-point frames with 50 % overlap. The same call on
// two signals gives their level difference in that band.
double bandPowerDb (const float* x, int n, double sampleRate, double loHz, double hiHz);

// RMS difference in dB (re full scale) between x[from..to) and the ideal sine
// amplitude x sin(2 pi frequencyHz j / sampleRate) at the same indices j; with
// amplitude 0 it is the RMS level of x itself.
double sineErrorDb (const float* x, int from, int to, double sampleRate, double frequencyHz, double amplitude);
} // namespace lathewise::test
