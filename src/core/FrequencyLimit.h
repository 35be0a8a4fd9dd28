#pragma once

#include <algorithm>

namespace lathewise
{
/** The highest frequency any filter of the chain is designed at, as a fraction
    of the sample rate. Fixed design frequencies (a 14 kHz low-pass, a 10 kHz
    crossover, an 18 kHz band) lie at or above half the rate at low sample
    rates; every stage designs such a filter at this limit instead, so the
    whole chain stays stable and finite from 8 kHz to 192 kHz. */
constexpr double kMaxDesignFrequencyRatio = 0.45;

/** frequencyHz, lowered to kMaxDesignFrequencyRatio x sampleRate where needed. */
inline double limitDesignFrequency (double frequencyHz, double sampleRate) noexcept
{
    return std::min (frequencyHz, kMaxDesignFrequencyRatio * sampleRate);
}
} // namespace lathewise
