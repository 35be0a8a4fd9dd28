#pragma once

#include <vector>

namespace lathewise::test
{
/** A second-order section designed in double from the textbook audio-EQ cookbook
    formulas (w0 = 2 pi f0 / fs, alpha = sin w0 / 2Q, A = 10^(dB/40)), written
    out here independently of any library's filter code, so that a measured
    response can be checked against the analytic one. */
struct AnalyticBiquad
{
    double b0, b1, b2, a0, a1, a2;

    /** |H(e^jw)| at frequencyHz. */
    double magnitudeAt (double frequencyHz, double sampleRate) const;

    static AnalyticBiquad peaking (double sampleRate, double f0, double q, double gainDb);
    static AnalyticBiquad lowShelf (double sampleRate, double f0, double q, double gainDb);
    static AnalyticBiquad highShelf (double sampleRate, double f0, double q, double gainDb);
    static AnalyticBiquad highPass (double sampleRate, double f0, double q);
    static AnalyticBiquad lowPass (double sampleRate, double f0, double q);
};

/** Response in dB of a cascade of sections (0 dB for an empty cascade). */
double cascadeMagnitudeDb (const std::vector<AnalyticBiquad>& sections, double frequencyHz, double sampleRate);
} // namespace lathewise::test
