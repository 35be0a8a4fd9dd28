#pragma once

#include <cstdint>

namespace lathewise
{
/** The points a song's timeline is read at: one per hop of whole seconds,
    1 s for songs of up to 20 minutes and longer beyond, so that no series has
    more than kMaxPoints points. Point k covers the hop from k hops to k + 1
    hops into the song; the last one ends with the song. Every stream of one
    song (the source, the master at its own rate, the limiter's work) is read
    on the same points. */
struct TimelineGrid
{
    static constexpr int kMaxPoints = 1200;

    /** Whole seconds per hop. */
    int hopSeconds = 1;
    /** Points of every series (at least 1). */
    int points = 1;
    /** The song's length, s: where the last point ends. */
    double songSeconds = 0.0;

    /** The grid of a song of frames frames at rate Hz. */
    static TimelineGrid forSong (int64_t frames, double rate) noexcept;

    /** One hop at rate, frames. */
    int64_t hopFramesAt (double rate) const noexcept;

    /** The point whose hop holds frame (at rate): before the song the first,
        past its last hop the last. */
    int pointOf (int64_t frame, int64_t hopFrames) const noexcept;
};
} // namespace lathewise
