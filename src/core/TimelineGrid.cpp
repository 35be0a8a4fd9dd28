#include "TimelineGrid.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
TimelineGrid TimelineGrid::forSong (int64_t frames, double rate) noexcept
{
    TimelineGrid grid;
    if (frames < 1 || ! (rate > 0.0) || ! std::isfinite (rate))
        return grid;
    // Whole seconds, and no more of them than it takes to stay within kMaxPoints.
    const double seconds = static_cast<double> (frames) / rate;
    grid.songSeconds = seconds;
    grid.hopSeconds = std::max (1, static_cast<int> (std::ceil (seconds / kMaxPoints)));
    const int64_t hop = grid.hopFramesAt (rate);
    grid.points = static_cast<int> (std::clamp<int64_t> ((frames + hop - 1) / hop, 1, kMaxPoints));
    return grid;
}

int64_t TimelineGrid::hopFramesAt (double rate) const noexcept
{
    return std::max<int64_t> (1, std::llround (hopSeconds * rate));
}

int TimelineGrid::pointOf (int64_t frame, int64_t hopFrames) const noexcept
{
    if (frame < 0)
        return 0;
    return static_cast<int> (std::min<int64_t> (frame / std::max<int64_t> (1, hopFrames), points - 1));
}
} // namespace lathewise
