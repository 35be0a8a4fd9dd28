#pragma once

#include "core/Polyphase2x.h"
#include "core/Polyphase4x.h"

#include <vector>

namespace lathewise
{
/** The true-peak detection behind every true-peak figure of the engine (the
    loudness meter, the limiter and the standalone true-peak meter): per channel
    a 4x interpolation history that carries across calls, and for each new
    sample the larger of its own magnitude and the largest of the four values
    interpolated before it (Polyphase4x). What is held, and for how long, is the
    owner's: the limiter takes the largest across channels per sample, the
    meters keep running maxima. Everything is sized in prepare.

    The meters always interpolate 4x. The limiter may ask for less where the
    song's own rate is high (Oversampling): 2x runs the two branches of
    Polyphase2x over the same history, 1x takes the raw samples alone. */
class TruePeakDetector
{
public:
    /** The most new samples one detect call takes. */
    static constexpr int kMaxRun = Polyphase4x::kMaxRun;

    /** Designs the kernel and sizes the histories for numChannels (at least 1),
        cleared. factor: 4, 2 or 1 (anything else is taken as 4). */
    void prepare (int numChannels, int factor = 4);

    int getFactor() const noexcept { return factor; }

    /** Clears every channel's history. */
    void reset() noexcept;

    /** For n new samples of one channel (0 < n <= kMaxRun): peaks[j] becomes the
        largest of peaks[j], |samples[j]| and the interpolated magnitude once
        samples[j] has arrived. `>` tests keep a NaN sample (and the NaN that
        the interpolation makes of the samples after it) out of peaks. The
        interpolation runs as a block; the channel's history moves past the
        samples. */
    void detect (int channel, const float* samples, int n, double* peaks) noexcept;

    /** detect for a single sample of double precision: the largest of |x| and
        the interpolated magnitude after it (0 when both are NaN). */
    double detectOne (int channel, double x) noexcept;

private:
    // Written as a select rather than a conditional store, so that it compiles
    // to a branch-free maximum: on noise the comparison goes either way.
    static void hold (double& peak, double candidate) noexcept { peak = candidate > peak ? candidate : peak; }

    /** The interpolated magnitudes of n outputs whose histories end at newest[j]. */
    void interpolate (const double* newest, int n, double* out) const noexcept;

    int factor = 4;
    Polyphase4x::Kernel kernel;
    Polyphase2x::Kernel kernel2x;
    std::vector<Polyphase4x::History> histories;
    std::vector<int> positions; // next write position per channel, 0..11
};
} // namespace lathewise
