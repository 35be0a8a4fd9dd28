#pragma once

#include <algorithm>
#include <vector>

namespace lathewise
{
/** The minimum of the last `length` values pushed, in a few operations per
    value and no data-dependent branch (van Herk and Gil-Werman): the values are
    taken in consecutive blocks of `length`, each block's minima from every
    position to its end are worked out once it is complete, and a window,
    which spans the end of one block and the start of the next, is the smaller
    of the earlier block's minimum from the window's start on and the running
    minimum of the current block. Before `length` values have arrived the
    missing ones count as 1, the largest a value pushed may be. */
class SlidingMinimum
{
public:
    static constexpr double kEmpty = 1.0;

    /** A window of length values (at least 1); allocates, then resets. */
    void prepare (int length)
    {
        size = std::max (1, length);
        current.assign (static_cast<size_t> (size), kEmpty);
        suffix.assign (static_cast<size_t> (size) + 1, kEmpty);
        reset();
    }

    /** Forgets every value pushed. */
    void reset() noexcept
    {
        std::fill (suffix.begin(), suffix.end(), kEmpty);
        position = 0;
        running = kEmpty;
    }

    /** Adds v (at most 1) and returns the minimum of the last length values. */
    double push (double v) noexcept
    {
        current[static_cast<size_t> (position)] = v;
        running = position == 0 ? v : std::min (running, v);
        // suffix[size] stays kEmpty, so a window that is exactly the current block needs no case of its own.
        const double minimum = std::min (suffix[static_cast<size_t> (position) + 1], running);
        if (++position == size)
            completeBlock();
        return minimum;
    }

private:
    void completeBlock() noexcept
    {
        double m = kEmpty;
        for (int k = size - 1; k >= 0; --k)
        {
            m = std::min (m, current[static_cast<size_t> (k)]);
            suffix[static_cast<size_t> (k)] = m;
        }
        position = 0;
    }

    int size = 1;
    int position = 0; // of the next value in the current block
    double running = kEmpty;
    std::vector<double> current; // the current block's values
    std::vector<double> suffix;  // the previous block's minima from each position to its end
};
} // namespace lathewise
