#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Triangular (TPDF) dither noise: the difference of two independent uniform
    values of one LSB each, added before rounding to a short word length. It
    makes the quantisation error a steady noise (about -98 dBFS at 16 bits)
    instead of distortion that follows the music. The noise is seeded, so the
    same render writes the same samples every time. */
class TpdfDither
{
public:
    /** The seed every delivery starts from, whatever its round or song. */
    static constexpr juce::int64 kSeed = 0x4c617468;

    explicit TpdfDither (juce::int64 seed = kSeed) : random (seed) {}

    /** The next noise value, in LSBs: triangular over (-1, 1), zero mean. */
    double nextLsb() noexcept
    {
        return static_cast<double> (random.nextFloat()) - static_cast<double> (random.nextFloat());
    }

private:
    juce::Random random;
};
} // namespace lathewise
