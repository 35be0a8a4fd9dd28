#pragma once

#include "core/DensityProfile.h"
#include "core/FinalCharacter.h"
#include "core/LoudnessReading.h"
#include "core/ToneProfile.h"
#include "settings/MasteringAdvisor.h"
#include "settings/ParameterState.h"

namespace lathewise
{
/** "Make my song sound like this record", answered with the chain's own
    settings: equaliser bands fitted to the tonal curve between the song and
    the reference, the width toward the reference's, and the reference's
    loudness and true peak as the target and the ceiling. The advisor's
    decision for the song comes first and keeps its meaning: a song with too
    little measurable audio keeps its settings; a song already loud and dense
    gets neutral processing (no starting point of its own) and only the
    reference's tone, width and level; any other song gets the gentle start
    and the match on top of it. Holds no state. */
class ReferenceMatch
{
public:
    /** The width factor's range: the stereo stage's as the width control maps it. */
    static constexpr float kMinWidthFactor = 0.75f;
    static constexpr float kMaxWidthFactor = 1.35f;
    /** The ceiling never rises above this, dBTP, whatever the reference's peaks. */
    static constexpr float kHighestCeilingDb = -0.1f;
    /** Loudness matching raises a master's peaks at most this far over the
        ceiling for the limiter to take (its headroom rule), dB. */
    static constexpr float kMatchingHeadroomDb = MasteringAdvisor::kPeakAboveCeilingDb;
    /** The drive is chosen so that the estimate reaches this far beyond the
        target, LU: matching then lowers its gain to fit. */
    static constexpr float kReachMarginLu = 1.5f;
    /** The drive the match sets never exceeds this, dB, in steps of kDriveStepDb. */
    static constexpr float kMaxDriveDb = 12.0f;
    static constexpr float kDriveStepDb = 0.5f;
    /** The final character a match uses where the settings had the clean one
        and even the most drive would not reach the target through the limiter alone. */
    static constexpr FinalCharacter kDensityCharacter = FinalCharacter::AnalogConsole;

    /** What the song and the reference measured. */
    struct Readings
    {
        LoudnessReading song;
        ToneProfile songTone;
        LoudnessReading reference;
        ToneProfile referenceTone;
        double sampleRate = 44100.0; // the song's
        DensityProfile songDensity;
    };

    /** What was matched, for the message. */
    struct Outcome
    {
        MasteringAdvisor::Decision decision = MasteringAdvisor::Decision::NotEnoughAudio;
        /** The equaliser bands fitted (0 when the tones already agree). */
        int eqBands = 0;
        /** The tonal distance before and, as the fitted bands' response
            predicts it, after, dB. */
        float tonalDistanceDb = 0.0f;
        float predictedDistanceDb = 0.0f;
        /** Whether the width was set (not for a mono song: nothing to widen). */
        bool widthMatched = false;
        /** Whether the reference's loudness lay outside the supported targets. */
        bool targetClamped = false;
        /** Whether the mono folds were opened to let the width reach the reference's. */
        bool monoFoldsOpened = false;
        /** The drive the match raised masterVolDb by to reach the target, dB (0: none). */
        float driveDb = 0.0f;
    };

    /** Decides for the song and, unless it has too little measurable audio,
        rewrites settings toward the reference. The reference must be
        measurable. requestedCeilingDb is the ceiling the request asked for. */
    static Outcome apply (ParameterState& settings, const Readings& readings);

    /** The ceiling the match sets: the reference's true peak rounded down to a
        tenth of a dB, never above kHighestCeilingDb nor above requestedCeilingDb,
        never below the lowest supported ceiling. */
    static float ceilingFor (float referenceTruePeakDb, float requestedCeilingDb);

    /** The width factor that brings the song's side-to-mid energy to the
        reference's once the rest of the settings have acted: the equaliser
        (eqResponseDb at the band centres) weights each band's mid and side
        alike, the mono splits fold the side below and above their corners,
        and the factor scales the side energy by its square. Not limited to the
        stage's range; NaN for a song without a side signal. */
    static float widthFactorFor (const ToneProfile& song, float referenceRatio, const ToneBands::Curve& eqResponseDb,
                                 const ParameterState& settings);

    /** That factor as the width control, within the stage's range; the
        control as it was for a song without a side signal. */
    static float widthFor (const ToneProfile& song, float referenceRatio, const ToneBands::Curve& eqResponseDb,
                           const ParameterState& settings);

    /** The final character's drive (masterVolDb, dB) that brings the target
        within reach of loudness matching: matching raises the song until its
        peaks reach kMatchingHeadroomDb over the ceiling (its headroom rule,
        measured with the drive on and the limiter at 0 dBTP), the drive adds
        to that, and the limiter holds what both raise over the ceiling, which
        density tells the loudness of. The least drive, in kDriveStepDb steps,
        whose estimate reaches kReachMarginLu beyond the target; 0 when none
        is needed, kMaxDriveDb when none reaches it. */
    static float driveFor (const LoudnessReading& song, const DensityProfile& density, float targetLufs,
                           float ceilingDb);

    /** The loudness, LUFS, loudness matching can reach with drive driveDb, as
        density estimates it. */
    static float reachableLufs (const LoudnessReading& song, const DensityProfile& density, float driveDb,
                                float ceilingDb);

    /** The side signal's power gain of the mono splits at frequencyHz. */
    static double monoSplitsGain (double frequencyHz, float monoLow, float monoHigh);
};
} // namespace lathewise
