#pragma once

namespace lathewise::test
{
/** Amplitude and phase of the component of a known frequency in a stretch of
    samples, by a least-squares fit of a sin + b cos + c (the constant soaks up
    any offset). Accurate to well below 0.01 dB over a few dozen periods. */
struct SineFit
{
    double amplitude = 0.0;
    double phaseRad = 0.0; // of a sine starting at the first sample
    double offset = 0.0;
};

SineFit fitSine (const float* samples, int count, double sampleRate, double frequencyHz);
} // namespace lathewise::test
