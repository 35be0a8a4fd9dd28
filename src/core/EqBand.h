#pragma once

namespace lathewise
{
/** Bands of the parametric equaliser. */
constexpr int kNumEqBands = 6;

/** The filter of one equaliser band; held in EqBand::type as an int so that
    out-of-range values from a request survive until validation refuses them. */
enum class EqFilterType : int
{
    Peak = 0,
    LowShelf = 1,
    HighShelf = 2,
    HighPass = 3,
    LowPass = 4
};

/** One band of the parametric equaliser, as the settings hold it and the
    equaliser designs it. */
struct EqBand
{
    bool enabled = true;
    float frequencyHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    int type = static_cast<int> (EqFilterType::Peak);

    bool operator== (const EqBand&) const = default;
};
} // namespace lathewise
