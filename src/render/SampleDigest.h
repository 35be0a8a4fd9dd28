#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace lathewise
{
/** A fingerprint of a two-channel stream of float samples, bit for bit: each
    channel's samples in order through four interleaved lanes of
    h = (h xor bits) * an odd constant, a bijection of h for every sample, so
    two streams that differ in one sample always differ here, and streams
    that differ in more collide with a chance of about 2^-64 per lane. Two
    digests are equal when both saw the same frames in the same order,
    however the frames were cut into calls. */
class SampleDigest
{
public:
    void add (const float* left, const float* right, int count) noexcept
    {
        addChannel (lanes[0], left, count);
        addChannel (lanes[1], right, count);
        frames += count;
    }

    long long getFrames() const noexcept { return frames; }

    bool operator== (const SampleDigest& other) const noexcept
    {
        return frames == other.frames && lanes == other.lanes;
    }

private:
    static constexpr uint64_t kMultiplier = 0x100000001b3ull; // FNV-1a's 64-bit prime
    static constexpr uint64_t kStart = 0xcbf29ce484222325ull; // and its offset basis
    static constexpr int kLanes = 4;

    struct Channel
    {
        std::array<uint64_t, kLanes> h{kStart, kStart, kStart, kStart};
        int next = 0; // the lane of the next sample

        bool operator== (const Channel&) const = default;

        void addOne (float sample) noexcept
        {
            auto& lane = h[static_cast<size_t> (next)];
            lane = (lane ^ bitsOf (sample)) * kMultiplier;
            next = (next + 1) % kLanes;
        }
    };

    static uint64_t bitsOf (float sample) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &sample, sizeof bits);
        return bits;
    }

    static void addChannel (Channel& channel, const float* samples, int count) noexcept
    {
        int i = 0;
        for (; i < count && channel.next != 0; ++i)
            channel.addOne (samples[i]);
        // Whole rounds of the four lanes, in named copies so they stay in registers.
        auto h0 = channel.h[0], h1 = channel.h[1], h2 = channel.h[2], h3 = channel.h[3];
        for (; i + kLanes <= count; i += kLanes)
        {
            h0 = (h0 ^ bitsOf (samples[i])) * kMultiplier;
            h1 = (h1 ^ bitsOf (samples[i + 1])) * kMultiplier;
            h2 = (h2 ^ bitsOf (samples[i + 2])) * kMultiplier;
            h3 = (h3 ^ bitsOf (samples[i + 3])) * kMultiplier;
        }
        channel.h = {h0, h1, h2, h3};
        for (; i < count; ++i)
            channel.addOne (samples[i]);
    }

    std::array<Channel, 2> lanes;
    long long frames = 0;
};
} // namespace lathewise
