#pragma once

#include <cstdint>
#include <vector>

namespace lathewise
{
/** How a song's level is spread over time, in short windows (each window's
    peak and power), enough to tell how much louder driving it into a limiter
    makes it: a window whose peak the drive takes over the ceiling is held
    down by the limiter, so the song gains less loudness than the drive. The
    limiter's gain is taken as constant over each window, about its release. */
struct DensityProfile
{
    static constexpr double kWindowSec = 0.05;

    /** The larger channel's sample peak and the mean square of both channels
        of each window, linear. */
    std::vector<float> peaks;
    std::vector<float> powers;

    /** The windows of frames frames of left and right at sampleRate. */
    static DensityProfile of (const float* left, const float* right, int64_t frames, double sampleRate);

    /** The change of the song's loudness, dB, when it is raised by gainDb into
        a limiter holding its peaks at ceilingDb; peakOffsetDb is how far the
        true peak lies above the sample peak (the song's, as a whole). 0 for a
        song without windows. */
    double loudnessChangeDb (double gainDb, double ceilingDb, double peakOffsetDb) const;
};
} // namespace lathewise
