#pragma once

#include "core/LoudnessReading.h"
#include "settings/ParameterState.h"

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Derar Uzaviv: from a song's measurements, decides whether it gets a gentle
    starting point, is already loud and dense, or has too little measurable audio
    to judge, and applies that decision to the settings. Holds no state. */
class MasteringAdvisor
{
public:
    enum class Decision : int
    {
        GentleStart = 0,
        AlreadyLoud = 1,
        NotEnoughAudio = 2
    };

    static constexpr const char* kGentleStartExplanation =
        "Derar Uzaviv applied a gentle starting point. Compare Before/After; export uses measured loudness matching.";
    static constexpr const char* kAlreadyLoudExplanation =
        "This source is already loud and dense. Derar Uzaviv avoided adding more processing; fine-tune if needed.";
    static constexpr const char* kNotEnoughAudioExplanation =
        "Not enough measurable audio for Derar Uzaviv. Your settings are unchanged.";

    /** A source is already loud when its crest (true peak minus loudness) is at
        most this many dB ... */
    static constexpr float kLoudCrestDb = 13.0f;
    /** ... and its loudness at least this. Both bounds inclusive. */
    static constexpr float kLoudLufs = -12.5f;
    /** Measurements at or below this loudness are not judged (analysis reports
        -70 for silence and for sources without one gated block). */
    static constexpr float kMeasurableLufs = -69.0f;
    /** The gentle start aims the source's true peak at most this far above the ceiling. */
    static constexpr float kPeakAboveCeilingDb = 3.0f;
    /** The stored starting gain stays within +-this; loudness matching replaces it. */
    static constexpr float kMaxStartGainDb = 6.0f;

    /** Pure classification of a measurement. */
    static Decision decide (const LoudnessReading& result);

    /** The sentence shown for a decision; empty for a value outside the enumeration. */
    static juce::String explanation (Decision decision);

    /** Decides and rewrites the settings accordingly: NotEnoughAudio leaves them
        untouched, AlreadyLoud resets them to neutral (keeping the song and loudness
        fields) with the true-peak limiter off, GentleStart applies the Humanize
        fix and a starting gain towards the target. */
    static Decision applyEasyFix (ParameterState& settings, const LoudnessReading& result);

    /** The gentle start's stored gain for the settings as they are: the
        smaller of the gain that puts the source's true peak kPeakAboveCeilingDb
        over the ceiling and the gain that reaches the target, within
        +-kMaxStartGainDb. */
    static float startGainDb (const ParameterState& settings, const LoudnessReading& result);

private:
    static bool isUsable (const LoudnessReading& result);
    static bool isAlreadyLoud (const LoudnessReading& result);
};
} // namespace lathewise
