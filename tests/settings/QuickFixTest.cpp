// The five quick fixes and the four genre curves, checked against their published tables: each
// case writes the expected assignments by hand onto a known starting state, and the rewrite must
// produce exactly that state (fields not listed keep their values).

#include "settings/ParameterState.h"
#include "SettingsFixtures.h"

#include <gtest/gtest.h>

using lathewise::EqFilterType;
using lathewise::FinalCharacter;
using lathewise::GenrePreset;
using lathewise::ParameterState;
using lathewise::test::scrambledSettings;
using lathewise::test::settingsDifferences;

namespace
{
// One quick fix as a member pointer, paired with a hand-written version of its effect. The table's
// lambdas capture nothing, which lets them convert to the plain function pointer in expect.
struct FixCase
{
    const char* name;
    void (ParameterState::*apply)();
    void (*expect) (ParameterState&); // the table's column, assigned by hand
};

const FixCase kFixCases[] = {
    {"Humanize", &ParameterState::applyQuickFixHumanize,
     [] (ParameterState& s)
     {
         s.monoLow = 0.30f;
         s.monoHigh = 0.16f;
         s.width = 0.51f;
         s.punch = 0.18f;
         s.deChirp = 0.28f;
         s.deEsser = 0.20f;
         s.bass = 0.52f;
         s.mud = 0.10f;
         s.mid = 0.51f;
         s.treble = 0.49f;
         s.warmth = 0.26f;
         s.analogLife = 0.14f;
         s.warmExciter = 0.07f;
         s.airExciter = 0.04f;
         s.tapeHiss = 0.0f;
         s.masterVolDb = 0.0f;
         s.finalCharacter = FinalCharacter::AnalogConsole;
     }},
    {"Stereo", &ParameterState::applyQuickFixStereo,
     [] (ParameterState& s)
     {
         s.monoLow = 0.55f;
         s.monoHigh = 0.30f;
         s.width = 0.58f;
     }},
    {"Bass", &ParameterState::applyQuickFixBass,
     [] (ParameterState& s)
     {
         s.monoLow = 0.50f;
         s.punch = 0.45f;
         s.bass = 0.62f;
         s.mud = 0.25f;
         s.warmth = 0.35f;
         // Only the gain of a band is expected to change; its frequency, Q, type and on/off switch
         // stay as the start had them.
         s.eq[0].gainDb = 1.5f;
         s.eq[1].gainDb = 1.0f;
     }},
    {"Mid", &ParameterState::applyQuickFixMid,
     [] (ParameterState& s)
     {
         s.deEsser = 0.30f;
         s.mud = 0.40f;
         s.mid = 0.58f;
         s.eq[2].gainDb = -1.5f;
         s.eq[3].gainDb = 1.0f;
     }},
    {"High", &ParameterState::applyQuickFixHigh,
     [] (ParameterState& s)
     {
         s.monoHigh = 0.35f;
         s.deChirp = 0.45f;
         s.deEsser = 0.40f;
         s.treble = 0.52f;
         s.airExciter = 0.30f;
         s.eq[5].frequencyHz = 16000.0f; // moved only: enabled and type stay
     }},
};
} // namespace

// Runs every fix from two starts because the defaults alone can hide a slip: a fix that forgot a
// field whose target equals the default would still pass from ParameterState() and fail only from
// the scrambled state.
TEST (QuickFix, AssignsExactlyItsFieldsFromAnyStartingState)
{
    for (const auto& c : kFixCases)
    {
        for (const auto& start : {ParameterState(), scrambledSettings()})
        {
            auto expected = start;
            c.expect (expected);

            auto actual = start;
            (actual.*c.apply)();
            EXPECT_EQ (settingsDifferences (actual, expected), "") << c.name;

            // Idempotent: a second application changes nothing.
            auto twice = actual;
            (twice.*c.apply)();
            EXPECT_EQ (settingsDifferences (twice, actual), "") << c.name << " applied twice";
        }
    }
}

// Uses the defaults only, since a fix keeps the fields it doesn't list and the verdict from
// another start would also depend on that start's own values.
TEST (QuickFix, ResultsFromDefaultsPassValidation)
{
    for (const auto& c : kFixCases)
    {
        ParameterState s;
        (s.*c.apply)();
        juce::String error;
        EXPECT_TRUE (s.validate (error)) << c.name << ": " << error;
    }
}

// The table test compares band five only with its start, while this one pins the values as
// literals: by default the band is an off low-pass, and High alone must leave it off and merely
// move it to 16000 Hz.
TEST (QuickFix, HighMovesBandFiveWithoutEnablingIt)
{
    ParameterState s;
    s.applyQuickFixHigh();
    EXPECT_FALSE (s.eq[5].enabled);
    EXPECT_EQ (s.eq[5].type, static_cast<int> (EqFilterType::LowPass));
    EXPECT_EQ (s.eq[5].frequencyHz, 16000.0f);
}

// The later fix wins a field both write, and a field only one writes survives in either order.
// Bass then Mid sets mud to 0.25, then 0.40, and keeps Bass's monoLow of 0.50; swapped, mud ends
// at 0.25.
TEST (QuickFix, ComposesInOrderOfApplication)
{
    struct Case
    {
        const char* name;
        void (ParameterState::*first)();
        void (ParameterState::*second)();
        float mud;
        // Bass and Stereo both write this one (0.50 and 0.55), so it tells the last two rows
        // apart, where mud is 0.25 both times because Stereo doesn't touch it.
        float monoLow;
    };
    const Case cases[] = {
        {"Bass then Mid", &ParameterState::applyQuickFixBass, &ParameterState::applyQuickFixMid, 0.40f, 0.50f},
        {"Mid then Bass", &ParameterState::applyQuickFixMid, &ParameterState::applyQuickFixBass, 0.25f, 0.50f},
        {"Stereo then Bass", &ParameterState::applyQuickFixStereo, &ParameterState::applyQuickFixBass, 0.25f, 0.50f},
        {"Bass then Stereo", &ParameterState::applyQuickFixBass, &ParameterState::applyQuickFixStereo, 0.25f, 0.55f},
    };
    for (const auto& c : cases)
    {
        ParameterState s;
        (s.*c.first)();
        (s.*c.second)();
        EXPECT_EQ (s.mud, c.mud) << c.name;
        EXPECT_EQ (s.monoLow, c.monoLow) << c.name;
    }
}

namespace
{
struct Band
{
    int index;
    float frequencyHz, gainDb, q;
    EqFilterType type;
};

// Unlike a FixCase, expect runs on a default state, so a field missing from a column is expected
// at its default, not at its earlier value.
struct GenreCase
{
    const char* name;
    GenrePreset genre;
    void (*expect) (ParameterState&); // the genre's column, assigned by hand
    std::vector<Band> bands;          // the band assignments; each listed band is also switched on
};

const GenreCase kGenreCases[] = {
    {"BassHeavy",
     GenrePreset::BassHeavy,
     [] (ParameterState& s)
     {
         s.monoLow = 0.60f;
         s.monoHigh = 0.12f;
         s.width = 0.52f;
         s.punch = 0.34f;
         s.bass = 0.58f;
         s.mud = 0.12f;
         s.mid = 0.49f;
         s.treble = 0.50f;
         s.warmth = 0.18f;
         s.analogLife = 0.10f;
         s.warmExciter = 0.05f;
         s.masterVolDb = 1.0f;
         s.finalCharacter = FinalCharacter::AnalogConsole;
         // Index 5 goes with -12 LUFS here but with -18 LUFS under DynamicAcoustic, so the target
         // can't be derived from the index and each column has to state both.
         s.loudnessPreset = 5;
         s.targetLufs = -12.0f;
     },
     {{1, 55.0f, 0.8f, 0.8f, EqFilterType::Peak}, {2, 250.0f, -0.8f, 1.0f, EqFilterType::Peak}}},
    {"WarmOrganic",
     GenrePreset::WarmOrganic,
     [] (ParameterState& s)
     {
         s.width = 0.50f;
         s.punch = 0.08f;
         s.deEsser = 0.16f;
         s.bass = 0.48f;
         s.mud = 0.08f;
         s.mid = 0.54f;
         s.treble = 0.51f;
         // No other column sets lowCut, so the other genres expect it back at its default even if
         // it was on before.
         s.lowCut = true;
         s.warmth = 0.18f;
         s.analogLife = 0.08f;
         s.airExciter = 0.06f;
         s.masterVolDb = 0.5f;
         s.finalCharacter = FinalCharacter::CleanSafe;
         s.loudnessPreset = 2;
         s.targetLufs = -16.0f;
     },
     {{2, 280.0f, -0.5f, 0.85f, EqFilterType::Peak}, {3, 2800.0f, 0.5f, 0.9f, EqFilterType::Peak}}},
    {"BrightModern",
     GenrePreset::BrightModern,
     [] (ParameterState& s)
     {
         s.monoLow = 0.50f;
         s.monoHigh = 0.10f;
         s.width = 0.56f;
         s.punch = 0.40f;
         s.deEsser = 0.10f;
         s.bass = 0.55f;
         s.mud = 0.16f;
         s.mid = 0.50f;
         s.treble = 0.51f;
         s.warmth = 0.08f;
         s.analogLife = 0.05f;
         s.airExciter = 0.10f;
         s.masterVolDb = 1.5f;
         s.finalCharacter = FinalCharacter::CleanSafe;
         s.loudnessPreset = 1;
         s.targetLufs = -11.0f;
     },
     {{1, 70.0f, 0.6f, 0.8f, EqFilterType::Peak},
      {2, 300.0f, -0.7f, 1.0f, EqFilterType::Peak},
      {4, 9000.0f, 0.4f, 0.75f, EqFilterType::HighShelf}}},
    {"DynamicAcoustic",
     GenrePreset::DynamicAcoustic,
     [] (ParameterState& s)
     {
         s.width = 0.50f;
         s.punch = 0.04f;
         s.deChirp = 0.02f;
         s.deEsser = 0.03f;
         s.warmth = 0.04f;
         s.masterVolDb = 0.0f;
         s.finalCharacter = FinalCharacter::CleanSafe;
         s.loudnessPreset = 5;
         s.targetLufs = -18.0f;
     },
     {}},
    {"value outside the four families resets only", static_cast<GenrePreset> (7), [] (ParameterState&) {}, {}},
    {"negative value resets only", static_cast<GenrePreset> (-1), [] (ParameterState&) {}, {}},
};
} // namespace

// Expected starts from the defaults and actual from the scrambled state, so a preset that assigned
// its column without the reset would fail. The two out-of-range rows assign nothing, which makes
// plain defaults their expected result.
TEST (GenreCurve, ResetsThenAssignsItsColumn)
{
    for (const auto& c : kGenreCases)
    {
        ParameterState expected; // step 1 returns every field to its default
        c.expect (expected);
        for (const auto& band : c.bands)
        {
            auto& b = expected.eq[static_cast<size_t> (band.index)];
            // Replaces the whole band, so the values must stay in the order enabled, frequency,
            // gain, Q, type. BassHeavy's first entry turns eq[1] on as a peak at 55 Hz, +0.8 dB, Q
            // 0.8; bands not listed keep their defaults.
            b = {true, band.frequencyHz, band.gainDb, band.q, static_cast<int> (band.type)};
        }

        // From a state whose every field differs, fades, switches and measurements included.
        auto actual = scrambledSettings();
        actual.applyGenrePreset (c.genre);
        EXPECT_EQ (settingsDifferences (actual, expected), "") << c.name;

        juce::String error;
        EXPECT_TRUE (actual.validate (error)) << c.name << ": " << error;
    }
}

// Neither field is in the BassHeavy column, so both results come from the reset. The literals also
// pin the defaults themselves: no fade-in and true peak on.
TEST (GenreCurve, BassHeavyClearsFadesAndRestoresTruePeak)
{
    ParameterState s;
    s.fadeInSec = 3.0f;
    s.useTruePeak = false;
    s.applyGenrePreset (GenrePreset::BassHeavy);
    EXPECT_EQ (s.fadeInSec, 0.0f);
    EXPECT_TRUE (s.useTruePeak);
}
