#pragma once

#include <cmath>

namespace lathewise
{
/** One-pole level follower with separate attack and release: the envelope
    moves towards the input by the attack coefficient while the input lies above
    it and by the release coefficient otherwise. A coefficient is
    1 - exp(-1 / (time x rate)), the fraction of the distance covered per sample. */
struct EnvelopeFollower
{
    float attack = 0.0f;
    float release = 0.0f;
    float envelope = 0.0f;

    static float coefficient (double seconds, double sampleRate) noexcept
    {
        return static_cast<float> (1.0 - std::exp (-1.0 / (seconds * sampleRate)));
    }

    void prepare (double attackSec, double releaseSec, double sampleRate) noexcept
    {
        attack = coefficient (attackSec, sampleRate);
        release = coefficient (releaseSec, sampleRate);
        envelope = 0.0f;
    }

    void reset() noexcept { envelope = 0.0f; }

    float process (float input) noexcept
    {
        envelope += (input > envelope ? attack : release) * (input - envelope);
        return envelope;
    }
};
} // namespace lathewise
