#pragma once

#include <algorithm>
#include <cmath>

namespace lathewise
{
/** Level conversions of the engine, in float for per-sample and settings
    arithmetic and in double for meters and designs, spelled once so that every
    stage rounds the same way: gain = 10^(dB / 20), dB = 20 log10(gain). */
struct Decibels
{
    static float toGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
    static double toGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

    static float fromGain (float gain) noexcept { return 20.0f * std::log10 (gain); }
    static double fromGain (double gain) noexcept { return 20.0 * std::log10 (gain); }

    /** fromGain, but never below floorDb; gains that are not positive read floorDb. */
    static float fromGainFloored (float gain, float floorDb) noexcept
    {
        return gain > 0.0f ? std::max (fromGain (gain), floorDb) : floorDb;
    }
    static double fromGainFloored (double gain, double floorDb) noexcept
    {
        return gain > 0.0 ? std::max (fromGain (gain), floorDb) : floorDb;
    }
};
} // namespace lathewise
