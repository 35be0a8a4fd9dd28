#pragma once

namespace lathewise
{
/** The shelf gain in dB of a bass, mid or treble control (0..1, 0.5 flat):
    -6 dB to +6 dB. */
constexpr float toneShelfDb (float control) noexcept
{
    return 12.0f * control - 6.0f;
}
} // namespace lathewise
