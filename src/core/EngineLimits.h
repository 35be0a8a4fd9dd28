#pragma once

#include <cstdint>

namespace lathewise
{
/** What the engine accepts and every stage is designed for. */
struct EngineLimits
{
    static constexpr double kMinSampleRateHz = 8000.0;
    static constexpr double kMaxSampleRateHz = 192000.0;
    /** Longest song, in frames (about 45 minutes at 44.1 kHz, 10 at 192 kHz). */
    static constexpr int64_t kMaxSourceFrames = 120'000'000;
    /** Longest delivery, in frames at its own rate, one limit for every kind:
        a 24-bit stereo WAV of this length is 4,200,000,000 bytes of audio,
        under the 4 GiB (4,294,967,296 bytes) its 32-bit sizes can state, with
        room for its header and tags; FLAC and the lossy kinds hold longer.
        About 60 minutes at 192 kHz: the longest song fits at every rate
        when its own is 32.9 kHz or more. */
    static constexpr int64_t kMaxDeliveryFrames = 700'000'000;
};
} // namespace lathewise
