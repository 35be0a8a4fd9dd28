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
    /** Longest delivery, in frames at its own rate (about 93 minutes at
        192 kHz): half the largest 32-bit count, so that a length or a
        position within a delivery never overflows a signed int. */
    static constexpr int64_t kMaxDeliveryFrames = 2'147'483'647 / 2;
};
} // namespace lathewise
