#pragma once

#include "core/EqBand.h"
#include "core/ToneBands.h"

#include <vector>

namespace lathewise
{
/** Turns a wanted tonal correction, dB at each third-octave band (positive
    boosts), into bands of the parametric equaliser that a musician can read
    and edit afterwards: a few gentle bands, not one band per bump. Holds no
    state; the same curve at the same rate always gives the same bands.

    The error of a set of bands is the weighted RMS difference, dB, between
    the wanted curve and the bands' combined response at the 28 band centres,
    as the equaliser designs them: the measure the tonal distance is. Only
    gentle bells are candidates, so a feature narrower than a gentle bell (one
    band's notch) is at most partly followed, never dug out by a sharp band.

    Bands are added one at a time from a fixed set of candidates (a bell at
    every band centre with each of a few gentle Qs, low- and high-shelf cuts at
    a few corners): each candidate gets its best gain within the limits, and
    the candidate that lowers the error most is added if it earns its place
    (see kMinImprovementDb). After every addition all chosen bands are refined
    together, gain, frequency and Q in turn, each by a one-dimensional search
    within its limits that keeps only improvements. Bands whose gain ends
    below kMinBandGainDb are dropped at the end.

    Limits: no band beyond +-kMaxGainDb; a band that boosts is a bell centred
    within kMinBoostHz .. kMaxBoostHz (a shelf that boosts would lift everything
    down to DC or up to Nyquist), so shelves only ever cut; cuts use bells and
    shelves anywhere in the equaliser's range. Every frequency stays at or below
    the highest one the equaliser designs at the rate, so the frequency the
    musician reads is the one designed. */
class EqCurveFit
{
public:
    /** No band boosts or cuts by more than this ... */
    static constexpr float kMaxGainDb = 6.0f;
    /** ... and where bands overlap, all of them together move no band centre
        by more than this: one band and a half, never the stack of three or
        four at one place that would make an extreme move. */
    static constexpr float kMaxCombinedDb = 9.0f;
    /** Boosts are bells centred within these, Hz. */
    static constexpr float kMinBoostHz = 30.0f;
    static constexpr float kMaxBoostHz = 18000.0f;
    /** The Q range of the bells: about two and a half octaves wide at the
        widest, one octave at the narrowest. */
    static constexpr float kMinPeakQ = 0.5f;
    static constexpr float kMaxPeakQ = 1.4f;
    /** Shelves keep the usual Butterworth-like slope. */
    static constexpr float kShelfQ = 0.7f;
    /** A band earns its place when it lowers the error (the RMS difference
        above) by at least this many dB and by at least
        kMinImprovementFraction of the error before it, so that small features
        are left alone rather than chased by bands that barely help. */
    static constexpr float kMinImprovementDb = 0.1f;
    static constexpr float kMinImprovementFraction = 0.03f;
    /** A curve within +-this at every band centre gets no band: less than a
        listener hears as a change of tone. */
    static constexpr float kFlatDb = 0.5f;
    /** A band whose gain ends below this, dB, is dropped. */
    static constexpr float kMinBandGainDb = 0.3f;
    /** Weight of the two outermost bands (31.5 Hz and 16 kHz) in the error,
        against 1 for the others: the measurement is least sure there, and the
        equaliser's own low and high cuts (35 Hz, 16 kHz) act there when on.
        Bands above half the sample rate carry no weight. */
    static constexpr float kEdgeBandWeight = 1.0f;

    /** At most kNumEqBands enabled Peak, LowShelf or HighShelf bands, sorted by
        frequency, whose combined response at the band centres follows
        correctionDb, designed at sampleRate; fewer bands where fewer do. A flat
        curve, or one no band follows better by the margin above, gives no band.
        A value that is not finite carries no weight. The bands are rounded to
        what the musician reads: 1 Hz, Q to 0.01, gain to 0.1 dB. The result
        is never further from the curve, in RMS, than no equaliser at all. */
    static std::vector<EqBand> fit (const ToneBands::Curve& correctionDb, double sampleRate);

    /** The combined response, dB, of bands at each band centre as the equaliser
        designs them at sampleRate (inactive bands contribute 0 dB). */
    static ToneBands::Curve responseOf (const std::vector<EqBand>& bands, double sampleRate);
};
} // namespace lathewise
