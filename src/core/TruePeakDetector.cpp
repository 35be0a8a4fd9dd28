#include "TruePeakDetector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lathewise
{
void TruePeakDetector::prepare (int numChannels, int oversampling)
{
    factor = oversampling == 2 || oversampling == 1 ? oversampling : 4;
    kernel.assign (Polyphase4x::designPhases());
    kernel2x.assign (Polyphase2x::designPhases());
    histories.assign (static_cast<size_t> (std::max (1, numChannels)), Polyphase4x::History{});
    positions.assign (histories.size(), 0);
}

void TruePeakDetector::reset() noexcept
{
    for (auto& h : histories)
        h.clear();
    std::fill (positions.begin(), positions.end(), 0);
}

void TruePeakDetector::detect (int channel, const float* samples, int n, double* peaks) noexcept
{
    constexpr int kTaps = Polyphase4x::kTapsPerPhase;
    auto& history = histories[static_cast<size_t> (channel)];
    int& pos = positions[static_cast<size_t> (channel)];

    // The eleven samples before the new ones, oldest first, then the new ones:
    // every output's whole history in one straight run.
    constexpr int kBefore = kTaps - 1;
    std::array<double, kBefore + kMaxRun> run;
    const double* previous = history.values.data() + (pos + kBefore) % kTaps + kTaps;
    for (int k = 0; k < kBefore; ++k)
        run[static_cast<size_t> (k)] = previous[k - (kBefore - 1)];
    for (int j = 0; j < n; ++j)
        run[static_cast<size_t> (kBefore + j)] = static_cast<double> (samples[j]);
    std::array<double, kMaxRun> interpolated;
    interpolate (run.data() + kBefore, n, interpolated.data());

    // Only the last twelve samples can reach a later call's history.
    for (int j = std::max (0, n - kTaps); j < n; ++j)
        history.store ((pos + j) % kTaps, run[static_cast<size_t> (kBefore + j)]);
    pos = (pos + n) % kTaps;

    for (int j = 0; j < n; ++j)
    {
        hold (peaks[j], std::abs (run[static_cast<size_t> (kBefore + j)]));
        hold (peaks[j], interpolated[static_cast<size_t> (j)]);
    }
}

double TruePeakDetector::detectOne (int channel, double x) noexcept
{
    auto& history = histories[static_cast<size_t> (channel)];
    int& pos = positions[static_cast<size_t> (channel)];
    const double* newest = history.store (pos, x);
    pos = pos == Polyphase4x::kTapsPerPhase - 1 ? 0 : pos + 1;
    double peak = 0.0;
    hold (peak, std::abs (x));
    if (factor == 4)
        hold (peak, kernel.largestMagnitude (newest));
    else if (factor == 2)
        hold (peak, kernel2x.largestMagnitude (newest));
    return peak;
}

void TruePeakDetector::interpolate (const double* newest, int n, double* out) const noexcept
{
    if (factor == 4)
        kernel.largestMagnitudes (newest, n, out);
    else if (factor == 2)
        kernel2x.largestMagnitudes (newest, n, out);
    else
        std::fill_n (out, n, 0.0); // the raw samples alone
}
} // namespace lathewise
