#pragma once

namespace lathewise
{
/** How far a rate-dependent stage interpolates: by a factor that brings the
    song's rate to 176.4 or 192 kHz, the rate at which 44.1 and 48 kHz songs
    have always been worked on (4x). A 96 kHz song then sees exactly the
    bandwidth and time resolution a 48 kHz song sees at 4x, for half the
    arithmetic; rates below 44.1 kHz keep 4x, the most the kernels offer. */
struct Oversampling
{
    static constexpr int kMaxFactor = 4;
    static constexpr double kInternalRateHz = 176400.0;

    /** 4 below 88.2 kHz, 2 from 88.2 up to below 176.4 kHz, 1 from there; 4 for a
        rate that is not a positive number. */
    static constexpr int factorFor (double sampleRate) noexcept
    {
        if (! (sampleRate * 2.0 >= kInternalRateHz))
            return kMaxFactor;
        return sampleRate >= kInternalRateHz ? 1 : 2;
    }
};
} // namespace lathewise
