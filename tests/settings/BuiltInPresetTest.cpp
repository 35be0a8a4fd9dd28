// The 43 built-in presets: a sample checked field by field against the published preset tables
// (transcribed here independently, with every band written out rather than named by its set),
// and the properties that must hold for the whole list.

#include "settings/PresetManager.h"
#include "SettingsFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <set>

using lathewise::FinalCharacter;
using lathewise::ParameterState;
using lathewise::PresetManager;
using lathewise::test::settingsDifferences;

namespace
{
// The three values of a band that presets may set. A band's switch and filter type are left out
// because they must keep their defaults, which a later test checks for every preset.
struct BandValues
{
    float frequencyHz, gainDb, q;
};

// Default bands 1 to 4 of the settings record: 85 Hz / 0 dB / Q 1, 220 / 0 / 1, 2500 / 0 / 1, 12000 / 0 / 0.7.
constexpr BandValues kDefault1{85.0f, 0.0f, 1.0f};
constexpr BandValues kDefault2{220.0f, 0.0f, 1.0f};
constexpr BandValues kDefault3{2500.0f, 0.0f, 1.0f};
constexpr BandValues kDefault4{12000.0f, 0.0f, 0.7f};

// One table row, filled by position. Most members are floats, so swapping two members, or two
// values in a row, still compiles and shows up only as failed comparisons.
struct PresetCase
{
    int row; // 1-based position in the built-in list
    const char* name;
    float monoLow, monoHigh, width, punch, deChirp, deEsser;
    bool lowCut;
    float bass, mud, mid, treble, warmth, analogLife, warmExciter, airExciter, tapeHiss, masterVolDb;
    FinalCharacter finalCharacter;
    // These go to eq[1] to eq[4] of the settings; the first and last bands have no column.
    BandValues band1, band2, band3, band4;
    int loudnessPreset;
    float targetLufs;
};

// Short names that let the character fit at the end of a table row.
constexpr auto Clean = FinalCharacter::CleanSafe;
constexpr auto Console = FinalCharacter::AnalogConsole;
constexpr auto Tape = FinalCharacter::MagneticTape;

// clang-format off
const PresetCase kPresetCases[] = {
    // BassHeavy family
    { 2, "GENRE / Hip-Hop + Sub-Bass", 0.6f, 0.12f, 0.52f, 0.34f, 0.0f, 0.0f, false,
      0.58f, 0.12f, 0.49f, 0.5f, 0.18f, 0.1f, 0.05f, 0.0f, 0.0f, 1.0f, Console,
      { 55.0f, 0.8f, 0.8f }, { 250.0f, -0.8f, 1.0f }, kDefault3, kDefault4, 5, -12.0f },
    { 4, "GENRE / Hip-Hop - Trap 808", 0.68f, 0.12f, 0.52f, 0.42f, 0.0f, 0.14f, false,
      0.61f, 0.12f, 0.49f, 0.5f, 0.18f, 0.1f, 0.05f, 0.0f, 0.0f, 1.0f, Console,
      { 55.0f, 0.8f, 0.8f }, { 250.0f, -1.0f, 1.0f }, kDefault3, kDefault4, 5, -11.0f },
    { 31, "GENRE / Reggae - Deep Pocket", 0.7f, 0.12f, 0.54f, 0.22f, 0.0f, 0.0f, false,
      0.6f, 0.12f, 0.49f, 0.5f, 0.28f, 0.1f, 0.05f, 0.0f, 0.0f, 1.0f, Console,
      { 55.0f, 0.8f, 0.8f }, { 250.0f, -0.8f, 1.0f }, kDefault3, kDefault4, 5, -13.0f },
    // WarmOrganic family
    { 5, "GENRE / R&B - Silk", 0.0f, 0.0f, 0.54f, 0.18f, 0.0f, 0.25f, true,
      0.54f, 0.08f, 0.54f, 0.51f, 0.28f, 0.08f, 0.0f, 0.12f, 0.0f, 0.5f, Clean,
      kDefault1, { 280.0f, -0.5f, 0.85f }, { 2800.0f, 0.5f, 0.9f }, kDefault4, 2, -14.0f },
    { 30, "GENRE / Lo-Fi - Soft Focus", 0.0f, 0.0f, 0.48f, 0.12f, 0.0f, 0.16f, false,
      0.48f, 0.08f, 0.54f, 0.43f, 0.48f, 0.3f, 0.0f, 0.06f, 0.1f, 0.5f, Tape,
      kDefault1, { 280.0f, -0.5f, 0.85f }, { 2800.0f, 0.5f, 0.9f }, kDefault4, 2, -14.0f },
    // BrightModern family
    { 12, "GENRE / House - Club", 0.64f, 0.1f, 0.58f, 0.36f, 0.0f, 0.1f, false,
      0.57f, 0.16f, 0.5f, 0.51f, 0.08f, 0.05f, 0.0f, 0.1f, 0.0f, 1.5f, Clean,
      { 85.0f, 0.6f, 0.8f }, { 300.0f, -0.7f, 1.0f }, kDefault3, { 9000.0f, 0.4f, 0.75f }, 1, -10.5f },
    { 15, "GENRE / Dubstep - Heavy", 0.72f, 0.1f, 0.55f, 0.52f, 0.18f, 0.1f, false,
      0.6f, 0.26f, 0.5f, 0.51f, 0.08f, 0.05f, 0.0f, 0.1f, 0.0f, 1.5f, Clean,
      { 70.0f, 0.6f, 0.8f }, { 300.0f, -0.7f, 1.0f }, kDefault3, { 9000.0f, 0.4f, 0.75f }, 1, -9.5f },
    // DynamicAcoustic family
    { 26, "GENRE / Jazz - Open", 0.0f, 0.0f, 0.53f, 0.06f, 0.02f, 0.03f, false,
      0.5f, 0.0f, 0.5f, 0.5f, 0.14f, 0.08f, 0.0f, 0.0f, 0.0f, 0.3f, Clean,
      kDefault1, kDefault2, kDefault3, kDefault4, 5, -17.0f },
    // Built from quick fixes
    { 35, "Humanize / Natural", 0.3f, 0.16f, 0.51f, 0.18f, 0.28f, 0.2f, false,
      0.52f, 0.1f, 0.51f, 0.49f, 0.26f, 0.14f, 0.07f, 0.04f, 0.0f, 0.0f, Console,
      kDefault1, kDefault2, kDefault3, kDefault4, 0, -14.0f },
    { 42, "Stereo Repair", 0.55f, 0.3f, 0.58f, 0.0f, 0.0f, 0.0f, false,
      0.5f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, Clean,
      kDefault1, kDefault2, kDefault3, kDefault4, 0, -14.0f },
    // Task presets set directly
    { 38, "AI Cleanup / Strong", 0.0f, 0.22f, 0.5f, 0.0f, 0.88f, 0.3f, false,
      0.5f, 0.0f, 0.5f, 0.48f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, Clean,
      kDefault1, kDefault2, kDefault3, kDefault4, 0, -14.0f },
    { 39, "Punchy Streaming Master", 0.0f, 0.0f, 0.5f, 0.55f, 0.0f, 0.0f, false,
      0.6f, 0.0f, 0.5f, 0.5f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, Console,
      kDefault1, kDefault2, kDefault3, kDefault4, 0, -14.0f },
    { 40, "Warm Tape Master", 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, false,
      0.5f, 0.0f, 0.5f, 0.5f, 0.55f, 0.25f, 0.0f, 0.18f, 0.12f, 0.0f, Tape,
      kDefault1, kDefault2, kDefault3, kDefault4, 0, -14.0f },
    { 43, "Podcast/Mix Cleanup", 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, true,
      0.5f, 0.3f, 0.58f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, Clean,
      kDefault1, kDefault2, kDefault3, kDefault4, 2, -16.0f },
};
// clang-format on

ParameterState expectedSettings (const PresetCase& c)
{
    ParameterState s; // fields the tables do not list keep their defaults, loudness guard values included
    s.monoLow = c.monoLow;
    s.monoHigh = c.monoHigh;
    s.width = c.width;
    s.punch = c.punch;
    s.deChirp = c.deChirp;
    s.deEsser = c.deEsser;
    s.lowCut = c.lowCut;
    s.bass = c.bass;
    s.mud = c.mud;
    s.mid = c.mid;
    s.treble = c.treble;
    s.warmth = c.warmth;
    s.analogLife = c.analogLife;
    s.warmExciter = c.warmExciter;
    s.airExciter = c.airExciter;
    s.tapeHiss = c.tapeHiss;
    s.masterVolDb = c.masterVolDb;
    s.finalCharacter = c.finalCharacter;
    // Gathers the four named members into an array so that one loop can copy them.
    const BandValues bands[] = {c.band1, c.band2, c.band3, c.band4};
    for (size_t i = 0; i < 4; ++i)
    {
        // The offset of one skips eq[0]. For row 2, band1 with 55 Hz, 0.8 dB and Q 0.8 lands in
        // eq[1], and band2 with 250 Hz lands in eq[2]. The bands at 0 and 5 keep their defaults.
        s.eq[i + 1].frequencyHz = bands[i].frequencyHz;
        s.eq[i + 1].gainDb = bands[i].gainDb;
        s.eq[i + 1].q = bands[i].q;
    }
    // The loudness preset does not determine the target, so both are copied: rows 2 and 26 share
    // loudness preset 5 but aim at -12 and -17 LUFS.
    s.loudnessPreset = c.loudnessPreset;
    s.targetLufs = c.targetLufs;
    return s;
}

// Gives each test its own folder and preset manager, so nothing stored by one test can reach
// another.
class BuiltInPresets : public ::testing::Test
{
protected:
    // Members are built in the order declared: the folder must exist before the manager receives a
    // path inside it, and the manager before its list is asked for. Destruction runs the other
    // way, so the folder goes last.
    lathewise::test::TempFolder folder;
    PresetManager presets{folder.file ("Presets")};
    // A reference, not a copy, so it stays valid only as long as the manager above it.
    const std::vector<PresetManager::BuiltIn>& builtIns = presets.getBuiltIns();
};
} // namespace

TEST_F (BuiltInPresets, SampleMatchesTheTablesFieldByField)
{
    // An ASSERT, because the rows index straight into the list; the highest, row 43, reads index
    // 42.
    ASSERT_EQ (builtIns.size(), 43u);
    for (const auto& c : kPresetCases)
    {
        // Rows count from 1 and the vector from 0. The name is compared first, so a list that has
        // shifted shows up as a wrong name and not only as a pile of differing values.
        const auto& builtIn = builtIns[static_cast<size_t> (c.row - 1)];
        EXPECT_EQ (builtIn.name, c.name) << "row " << c.row;
        // The helper describes the differences as text, so an empty string means the settings
        // match and a failure prints which ones do not.
        EXPECT_EQ (settingsDifferences (builtIn.parameters, expectedSettings (c)), "") << c.name;

        // Loading into defaults gives the same settings.
        ParameterState loaded;
        // Goes through the lookup by name, which the direct comparison above does not touch.
        EXPECT_TRUE (presets.loadPreset (c.name, loaded)) << c.name;
        EXPECT_EQ (settingsDifferences (loaded, expectedSettings (c)), "") << c.name << " loaded";
    }
}

TEST_F (BuiltInPresets, NeutralIsTheDefaultsAndQuickFixPresetsEqualTheirFix)
{
    // The first entry must equal default-constructed settings, so choosing it is the same as
    // starting from scratch.
    EXPECT_EQ (settingsDifferences (builtIns[0].parameters, ParameterState()), "");

    struct Case
    {
        const char* name;
        // A pointer to a member function lets one loop body apply a different fix for each case.
        void (ParameterState::*fix)();
    };
    for (const auto& c : {Case{"Humanize / Natural", &ParameterState::applyQuickFixHumanize},
                          Case{"Stereo Repair", &ParameterState::applyQuickFixStereo}})
    {
        // Starts from the defaults and applies only the fix, so a preset that sets anything
        // further is reported as different.
        ParameterState expected;
        (expected.*c.fix)();
        ParameterState loaded;
        ASSERT_TRUE (presets.loadPreset (c.name, loaded)) << c.name;
        EXPECT_EQ (settingsDifferences (loaded, expected), "") << c.name;
    }
}

TEST_F (BuiltInPresets, NamesAreDistinctAndRowsTwoToThirtyFourAreGenres)
{
    std::set<juce::String> names;
    for (size_t i = 0; i < builtIns.size(); ++i)
    {
        names.insert (builtIns[i].name);
        // Indices 1 to 33 are rows 2 to 34. The comparison works both ways: a genre row without
        // the prefix fails, and so does any other row that has it.
        const bool genreRow = i >= 1 && i <= 33;
        EXPECT_EQ (builtIns[i].name.startsWith ("GENRE /"), genreRow) << builtIns[i].name;
    }
    // The set drops duplicates, so equal sizes prove that no name occurs twice; loading by name
    // depends on that.
    EXPECT_EQ (names.size(), builtIns.size());
    EXPECT_EQ (builtIns.front().name, "Neutral / Manual");
    EXPECT_EQ (builtIns.back().name, "Podcast/Mix Cleanup");
}

TEST_F (BuiltInPresets, EveryPresetIsValidAndGenresPassTheLoudnessGuard)
{
    // Begins with a space because it follows a preset's own sentence directly.
    const juce::String intent (" Loudness is delivery intent; use Match Level to measure this song before export.");
    for (const auto& p : builtIns)
    {
        juce::String error;
        EXPECT_TRUE (p.parameters.validate (error)) << p.name << ": " << error;
        // One check for three switches: if any of them is on, the whole condition is true and the
        // test fails.
        EXPECT_FALSE (p.parameters.masteredPath || p.parameters.loopEnabled || p.parameters.hiCut) << p.name;
        EXPECT_EQ (p.parameters.fadeInSec, 0.0f) << p.name;
        EXPECT_EQ (p.parameters.fadeOutSec, 0.0f) << p.name;
        EXPECT_EQ (p.parameters.ceilingDb, -1.0f) << p.name;
        EXPECT_TRUE (p.parameters.useTruePeak) << p.name;
        // A matching gain belongs to the song it was measured on, so a preset must carry neither
        // an active match nor a stored gain.
        EXPECT_FALSE (p.parameters.normalizeActive) << p.name;
        EXPECT_EQ (p.parameters.normalizeGainDb, 0.0f) << p.name;
        for (size_t b = 0; b < p.parameters.eq.size(); ++b)
        {
            // Presets never change a band's switch or filter type, nor bands 0 and 5 at all.
            const auto defaults = ParameterState::defaultEqBands();
            EXPECT_EQ (p.parameters.eq[b].enabled, defaults[b].enabled) << p.name << " band " << b;
            EXPECT_EQ (p.parameters.eq[b].type, defaults[b].type) << p.name << " band " << b;
            if (b == 0 || b == 5)
            {
                // For the two outer bands the whole record is compared, so frequency, gain and Q
                // are held to their defaults as well.
                EXPECT_EQ (p.parameters.eq[b], defaults[b]) << p.name << " band " << b;
            }
        }

        const bool genre = p.name.startsWith ("GENRE /");
        // Comparing two booleans checks both directions: genre presets must end with the sentence
        // and the others must not.
        EXPECT_EQ (p.description.endsWith (intent), genre) << p.name;
        // Catches the sentence being appended twice, which the check on the ending alone would
        // accept.
        EXPECT_FALSE (p.description.contains (intent + intent)) << p.name;
        if (genre)
        {
            const auto& s = p.parameters;
            // Both limits are inclusive. In the table above, genre targets run from -17 LUFS for
            // Jazz to -9.5 for Dubstep, inside the range of -18 to -9.
            EXPECT_TRUE (s.targetLufs >= -18.0f && s.targetLufs <= -9.0f) << p.name;
            EXPECT_TRUE (s.width >= 0.42f && s.width <= 0.62f) << p.name;
            EXPECT_LE (s.punch, 0.55f) << p.name;
            // Applies to genres only: Punchy Streaming Master sits at 3 dB and would fail here.
            EXPECT_TRUE (s.masterVolDb >= 0.0f && s.masterVolDb <= 2.0f) << p.name;
        }
    }
}

TEST_F (BuiltInPresets, DescriptionsAndExtremes)
{
    EXPECT_TRUE (presets.getPresetDescription ("GENRE / Jazz - Open").endsWith ("before export."));
    // The expected text runs on into the word "Loudness", so it also checks that exactly one space
    // joins the preset's own sentence to the shared one.
    EXPECT_TRUE (presets.getPresetDescription ("GENRE / Jazz - Open")
                     .startsWith ("Natural ensemble depth, unforced transients and intact microdynamics. Loudness"));
    // A preset outside the genres is compared in full, which also shows that nothing was appended
    // to it.
    EXPECT_EQ (presets.getPresetDescription ("Podcast/Mix Cleanup"),
               "Clears low-mid buildup and targets intelligible -16 LUFS delivery.");
    EXPECT_EQ (presets.getPresetDescription ("Neutral / Manual"),
               "No genre curve or character processing; build the master by hand.");

    const PresetManager::BuiltIn* mostDeChirp = nullptr;
    std::vector<juce::String> loudAboveTwo;
    for (const auto& p : builtIns)
    {
        // The null test takes the first preset as the starting point. The strict comparison then
        // keeps the earlier preset if two have the same value.
        if (mostDeChirp == nullptr || p.parameters.deChirp > mostDeChirp->parameters.deChirp)
            mostDeChirp = &p;
        // Exactly 2 dB does not count, in line with the inclusive upper limit for genres.
        if (p.parameters.masterVolDb > 2.0f)
            loudAboveTwo.push_back (p.name);
    }
    EXPECT_EQ (mostDeChirp->name, "AI Cleanup / Strong");
    EXPECT_EQ (mostDeChirp->parameters.deChirp, 0.88f);
    // Must stop the test on failure, since calling front() on an empty vector is undefined.
    ASSERT_EQ (loudAboveTwo.size(), 1u);
    EXPECT_EQ (loudAboveTwo.front(), "Punchy Streaming Master");
}
