#pragma once

#include "core/ToneBands.h"

namespace lathewise
{
/** A song's long-term tone and width over its loud part, as the tone
    measurement reads them: the average spectrum in third-octave bands relative
    to the song's integrated loudness (so two songs compare by their shape,
    whatever their level), and the side signal's energy relative to the mid's. */
struct ToneProfile
{
    /** Band levels never read below this, dB relative to the loudness: an
        empty band (above a low rate's Nyquist frequency) stays comparable. */
    static constexpr float kBandFloorDb = -60.0f;
    /** A band this far or further below the loudness, dB, holds nothing to
        compare: what a lossy encoder's cut-off or a low rate leaves above it.
        A band either song leaves empty is not compared. */
    static constexpr float kEmptyBandDb = -50.0f;
    /** The width reading's upper bound (a nearly anti-phase song has almost no mid). */
    static constexpr float kMaxWidthRatio = 100.0f;

    /** Mean power of each band over the loud part, dB, minus the integrated loudness, LUFS. */
    ToneBands::Curve bandsDb{};
    /** Side energy over mid energy over the loud part (M = (L + R) / 2,
        S = (L - R) / 2): 0 for mono, 1 for unrelated channels of equal level. */
    float widthRatio = 0.0f;
    /** The side signal's share of each band's power, 0 (mono) to 1 (anti-phase):
        where in the spectrum the width lies. */
    ToneBands::Curve sideShare{};
    /** Whether any part of the song was loud enough to read. */
    bool measurable = false;

    /** The tonal curve of song against reference: song minus reference in each
        band, smoothed over neighbouring bands (1/4, 1/2, 1/4; renormalised at
        the two ends and where a neighbour is not compared), dB. Positive where
        the song has more; NaN for a band either leaves empty. */
    static ToneBands::Curve curveBetween (const ToneProfile& song, const ToneProfile& reference) noexcept;

    /** This profile with every band that other leaves empty read as empty
        too: a master compared over the bands its song had, so that what its
        stages add where the song held nothing counts neither for nor against it. */
    ToneProfile withinBandsOf (const ToneProfile& other) const noexcept;

    /** The tonal distance of a curve: its RMS over the bands compared, dB
        (0 when none is). */
    static float distanceDb (const ToneBands::Curve& curve) noexcept;
};
} // namespace lathewise
