#include "core/TimelineGrid.h"

#include <gtest/gtest.h>

using lathewise::TimelineGrid;

TEST (TimelineGrid, WholeSecondsAndNeverMoreThan1200Points)
{
    struct Case
    {
        const char* name;
        int64_t frames;
        double rate;
        int hopSeconds;
        int points;
    };
    const Case cases[] = {
        {"one frame", 1, 44100.0, 1, 1},
        {"half a second", 22050, 44100.0, 1, 1},
        {"one second exactly", 44100, 44100.0, 1, 1},
        {"one second and a frame", 44101, 44100.0, 1, 2},
        {"three minutes at 48 kHz", 48000 * 180, 48000.0, 1, 180},
        {"20 minutes exactly", 44100LL * 1200, 44100.0, 1, 1200},
        {"20 minutes and a frame", 44100LL * 1200 + 1, 44100.0, 2, 601},
        {"40 minutes exactly", 44100LL * 2400, 44100.0, 2, 1200},
        {"45 minutes at 44.1 kHz (the longest source)", 120000000, 44100.0, 3, 908},
        {"the longest source at 8 kHz, over four hours", 120000000, 8000.0, 13, 1154},
        {"a rate with a fraction of a frame per hop", 11025 * 30 + 7, 11025.0, 1, 31},
    };
    for (const auto& c : cases)
    {
        const auto grid = TimelineGrid::forSong (c.frames, c.rate);
        EXPECT_EQ (grid.hopSeconds, c.hopSeconds) << c.name;
        EXPECT_EQ (grid.points, c.points) << c.name;
        EXPECT_LE (grid.points, TimelineGrid::kMaxPoints) << c.name;
        EXPECT_DOUBLE_EQ (grid.songSeconds, static_cast<double> (c.frames) / c.rate) << c.name;
        // Every frame of the song lies in a point, the last in the last.
        const auto hop = grid.hopFramesAt (c.rate);
        EXPECT_EQ (grid.pointOf (c.frames - 1, hop), grid.points - 1) << c.name;
        EXPECT_EQ (grid.pointOf (0, hop), 0) << c.name;
    }
}

TEST (TimelineGrid, FramesOutsideTheSongBelongToTheFirstAndLastPoints)
{
    const auto grid = TimelineGrid::forSong (44100 * 10, 44100.0);
    const auto hop = grid.hopFramesAt (44100.0);
    EXPECT_EQ (hop, 44100);
    EXPECT_EQ (grid.pointOf (-500, hop), 0);
    EXPECT_EQ (grid.pointOf (44099, hop), 0);
    EXPECT_EQ (grid.pointOf (44100, hop), 1);
    EXPECT_EQ (grid.pointOf (44100 * 10 + 1000, hop), 9);
    // The same points at another rate: a master delivered at 48 kHz.
    EXPECT_EQ (grid.hopFramesAt (48000.0), 48000);
}

TEST (TimelineGrid, NoSongIsOnePoint)
{
    for (const auto& grid : {TimelineGrid::forSong (0, 44100.0), TimelineGrid::forSong (100, 0.0)})
    {
        EXPECT_EQ (grid.points, 1);
        EXPECT_EQ (grid.hopSeconds, 1);
    }
}
