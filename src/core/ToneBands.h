#pragma once

#include <array>
#include <cmath>

namespace lathewise
{
/** The third-octave bands a song's tone is described in: the 28 bands of
    IEC 61260 from 31.5 Hz to 16 kHz, with base-ten centres 1000 * 10^(k / 10)
    (k = -15 .. 12) and edges a twentieth of a decade either side. */
struct ToneBands
{
    static constexpr int kCount = 28;
    /** One figure per band, lowest band first. */
    using Curve = std::array<float, kCount>;

    /** The exact centre of band (0 = 31.5 Hz), Hz. */
    static double centreHz (int band) noexcept { return 1000.0 * std::pow (10.0, (band - 15) / 10.0); }
    static double lowerEdgeHz (int band) noexcept { return centreHz (band) * std::pow (10.0, -0.05); }
    static double upperEdgeHz (int band) noexcept { return centreHz (band) * std::pow (10.0, 0.05); }

    /** The nominal centre a person reads (31.5, 40, ... 12500, 16000 Hz). */
    static float nominalHz (int band) noexcept { return kNominalHz[static_cast<size_t> (band)]; }

    static constexpr std::array<float, kCount> kNominalHz{
        31.5f,   40.0f,   50.0f,   63.0f,   80.0f,   100.0f,   125.0f,   160.0f,  200.0f,  250.0f,
        315.0f,  400.0f,  500.0f,  630.0f,  800.0f,  1000.0f,  1250.0f,  1600.0f, 2000.0f, 2500.0f,
        3150.0f, 4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f};
};
} // namespace lathewise
