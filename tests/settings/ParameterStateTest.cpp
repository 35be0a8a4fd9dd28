/*
 * Pins down the settings record: how controls map to processing values, which values validation
 * refuses and in what order, how the record is written to and read from JSON, and which fields a
 * neutral copy keeps. Reading is lenient and stores out-of-range numbers, so refusing them is left
 * to validate(). An integer too large for its field is saturated on reading, and the ReadResult
 * filled by fromVar() carries that fact on to validate(). The tests that check refusal details
 * therefore read first and then validate with the same ReadResult.
 */
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using lathewise::ParameterState;

// The two halves of the control cover different spans, 0.25 below the middle and 0.35 above it.
// One straight line from 0.75 to 1.35 would put the middle at 1.05 instead of 1.0, so the inverse
// has to treat the halves separately too.
TEST (ParameterStateMapping, WidthEndpointsAndInverse)
{
    EXPECT_FLOAT_EQ (ParameterState::mapWidth (0.0f), 0.75f);
    EXPECT_FLOAT_EQ (ParameterState::mapWidth (0.5f), 1.0f);
    EXPECT_NEAR (ParameterState::mapWidth (1.0f), 1.35f, 1.0e-6f);
    EXPECT_FLOAT_EQ (ParameterState::unmapWidth (1.0f), 0.5f);
    // Widths outside the mapped span clamp to the nearest end of the control: 2.0 lies above 1.35
    // and gives 1, 0.5 lies below 0.75 and gives 0.
    EXPECT_FLOAT_EQ (ParameterState::unmapWidth (2.0f), 1.0f);
    EXPECT_FLOAT_EQ (ParameterState::unmapWidth (0.5f), 0.0f);

    for (int i = 0; i <= 1000; ++i)
    {
        // Each step is computed from the integer, so rounding errors do not add up over the 1001
        // points.
        const auto c = static_cast<float> (i) / 1000.0f;
        EXPECT_NEAR (ParameterState::unmapWidth (ParameterState::mapWidth (c)), c, 2.0e-6f) << "control " << c;
    }
}

TEST (ParameterStateMapping, ToneShelfIsLinearFromMinusSixToSix)
{
    struct Case
    {
        float control;
        float db;
    };
    // The values follow 12 * control - 6; for 0.25 that is 3 - 6 = -3 dB.
    for (auto c : {Case{0.0f, -6.0f}, Case{0.25f, -3.0f}, Case{0.5f, 0.0f}, Case{1.0f, 6.0f}})
        EXPECT_FLOAT_EQ (ParameterState::mapToneShelfDb (c.control), c.db) << c.control;
}

TEST (ParameterStateValidation, RulesAndTheirOrder)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; the tested
        // number reaches them as the second argument.
        void (*edit) (ParameterState&, float);
        float value;
        const char* expected; // nullptr: passes
    };
    // Limits are inclusive: 1.0 passes and the very next float above it fails. -0 compares equal
    // to 0 and passes, while NaN must fail although every ordered comparison with it is false. 15
    // seconds is allowed for the fade out but not for the fade in. Band 5 is off by default and
    // its frequency is checked all the same.
    const Case cases[] = {
        {"width 1.0 passes", [] (ParameterState& s, float v) { s.width = v; }, 1.0f, nullptr},
        {"width above 1", [] (ParameterState& s, float v) { s.width = v; }, std::nextafter (1.0f, 2.0f),
         ParameterState::kRangeMessage},
        {"width -0 passes", [] (ParameterState& s, float v) { s.width = v; }, -0.0f, nullptr},
        {"width NaN", [] (ParameterState& s, float v) { s.width = v; }, nan, ParameterState::kRangeMessage},
        {"ceiling 0 passes", [] (ParameterState& s, float v) { s.ceilingDb = v; }, 0.0f, nullptr},
        {"ceiling 0.1", [] (ParameterState& s, float v) { s.ceilingDb = v; }, 0.1f, ParameterState::kRangeMessage},
        {"fade out 15 passes", [] (ParameterState& s, float v) { s.fadeOutSec = v; }, 15.0f, nullptr},
        {"fade in 15", [] (ParameterState& s, float v) { s.fadeInSec = v; }, 15.0f, ParameterState::kRangeMessage},
        {"character 5",
         [] (ParameterState& s, float v)
         { s.finalCharacter = static_cast<lathewise::FinalCharacter> (static_cast<int> (v)); },
         5.0f, ParameterState::kFinalCharacterMessage},
        {"character -1",
         [] (ParameterState& s, float v)
         { s.finalCharacter = static_cast<lathewise::FinalCharacter> (static_cast<int> (v)); },
         -1.0f, ParameterState::kFinalCharacterMessage},
        {"disabled band 5 at 25 kHz", [] (ParameterState& s, float v) { s.eq[5].frequencyHz = v; }, 25000.0f,
         ParameterState::kRangeMessage},
        {"band type 7", [] (ParameterState& s, float v) { s.eq[2].type = static_cast<int> (v); }, 7.0f,
         ParameterState::kEqFilterMessage},
        {"volume before band type",
         [] (ParameterState& s, float v)
         {
             // Two faults at once: 19 dB is above the volume's limit of 18 and 7 is no band type.
             // The range message shows that the volume is checked first.
             s.masterVolDb = v;
             s.eq[2].type = 7;
         },
         19.0f, ParameterState::kRangeMessage},
        {"character before band q",
         [] (ParameterState& s, float v)
         {
             // Again two faults, character 9 and a q of 50 where 12 is the limit; the character
             // has to be reported before the bands are looked at.
             s.finalCharacter = static_cast<lathewise::FinalCharacter> (static_cast<int> (v));
             s.eq[0].q = 50.0f;
         },
         9.0f, ParameterState::kFinalCharacterMessage},
        {"target infinite", [] (ParameterState& s, float) { s.targetLufs = std::numeric_limits<float>::infinity(); },
         0.0f, ParameterState::kRangeMessage},
    };

    for (const auto& c : cases)
    {
        // A fresh default state for each row, so that only the edited fields can cause a refusal.
        ParameterState state;
        c.edit (state, c.value);
        juce::String error;
        const bool ok = state.validate (error);
        if (c.expected == nullptr)
            EXPECT_TRUE (ok) << c.name << ": " << error;
        else
        {
            EXPECT_FALSE (ok) << c.name;
            EXPECT_EQ (error, juce::String (c.expected)) << c.name;
        }
    }
}

TEST (ParameterStateJson, RoundTripKeepsEveryFieldButMeasurements)
{
    ParameterState s;
    s.masteredPath = true;
    s.width = 0.58f;
    s.masterVolDb = 1.7f;
    s.finalCharacter = lathewise::FinalCharacter::MagneticTape;
    // The values are the on/off switch, frequency, gain, q and type.
    s.eq[3] = {false, 3210.5f, -2.25f, 3.3f, 4};
    s.loudnessPreset = 7;
    s.normalizeGainDb = -3.123f;
    s.normalizeActive = true;
    // Set away from the defaults to show that they do not travel: the state read back must hold
    // default measurements.
    s.songMeasurements = {-10.0f, -1.0f, -2.0f, 3.0f, 4.0f};

    ParameterState back;
    back.fromVar (s.toVar());
    auto expected = s;
    expected.songMeasurements = ParameterState::defaultSongMeasurements();
    EXPECT_TRUE (back == expected);

    // The wire form survives JSON text too: floats widened to double come back exactly.
    ParameterState viaText;
    // 1.7f widens to about 1.7000000476837158, so 15 decimal places hold far more than is needed
    // to land on the same float again.
    viaText.fromVar (juce::JSON::parse (juce::JSON::toString (s.toVar(), true, 15)));
    EXPECT_TRUE (viaText == expected);
}

TEST (ParameterStateJson, DefaultsWrittenInKeyOrder)
{
    const auto v = ParameterState().toVar();
    // The property set keeps the order in which keys were added, which is what makes the written
    // order testable by index.
    const auto& props = v.getDynamicObject()->getProperties();
    const char* order[] = {"version",        "masteredPath",   "loopEnabled", "fadeInSec",   "fadeOutSec",
                           "monoLow",        "monoHigh",       "width",       "punch",       "deChirp",
                           "deEsser",        "bass",           "mud",         "mid",         "treble",
                           "warmth",         "analogLife",     "warmExciter", "airExciter",  "tapeHiss",
                           "masterVolDb",    "finalCharacter", "lowCut",      "hiCut",       "eq",
                           "loudnessPreset", "targetLufs",     "ceilingDb",   "useTruePeak", "normalizeGainDb",
                           "normalizeActive"};
    // Fatal on purpose: with a different count the loop below would index past the end of the
    // expected names. The measurements have no key in the list, so adding one would fail here.
    ASSERT_EQ (props.size(), static_cast<int> (std::size (order)));
    for (int i = 0; i < props.size(); ++i)
        EXPECT_EQ (props.getName (i).toString(), juce::String (order[i])) << i;
    EXPECT_EQ (static_cast<int> (v["version"]), 2);
    EXPECT_EQ (static_cast<double> (v["targetLufs"]), -14.0);
    EXPECT_EQ (static_cast<double> (v["ceilingDb"]), -1.0);
    EXPECT_TRUE (static_cast<bool> (v["useTruePeak"]));
    EXPECT_EQ (v["eq"].size(), 6);
    EXPECT_EQ (static_cast<double> (v["eq"][5]["frequencyHz"]), 18000.0);
    EXPECT_FALSE (static_cast<bool> (v["eq"][5]["enabled"]));
}

TEST (ParameterStateJson, LenientReading)
{
    // Width starts at 0.9, away from its default, so a read that resets the record can be told
    // from one that leaves it alone.
    auto read = [] (const char* json)
    {
        ParameterState s;
        s.width = 0.9f;
        s.fromVar (juce::JSON::parse (juce::String (json)));
        return s;
    };

    // Keys that are absent return to their defaults; they do not keep the earlier value. Only a
    // root that is not an object leaves the record untouched, as the next two checks show.
    EXPECT_TRUE (read ("{}") == ParameterState());
    EXPECT_FLOAT_EQ (read ("[1,2]").width, 0.9f) << "an array leaves the state unchanged";
    EXPECT_FLOAT_EQ (read ("3").width, 0.9f);

    // A partial band is filled up from the defaults of its own position, here 40 Hz for band 0,
    // and bands missing from the array are defaults as well.
    const auto oneBand = read (R"({"eq":[{"gainDb":3}]})");
    EXPECT_FLOAT_EQ (oneBand.eq[0].gainDb, 3.0f);
    EXPECT_EQ (oneBand.eq[0].frequencyHz, 40.0f);
    EXPECT_TRUE (std::equal (oneBand.eq.begin() + 1, oneBand.eq.end(), ParameterState::defaultEqBands().begin() + 1));

    // An element that is not an object is skipped but still uses up its position, so the q of 2
    // lands in band 1 and not in band 0.
    const auto skipped = read (R"({"eq":[1,{"q":2}]})");
    EXPECT_TRUE (skipped.eq[0] == ParameterState::defaultEqBands()[0]);
    EXPECT_FLOAT_EQ (skipped.eq[1].q, 2.0f);

    // There are six bands; the seventh and eighth elements are ignored, and the six empty objects
    // leave their bands at the defaults.
    const auto eight = read (R"({"eq":[{},{},{},{},{},{},{"q":9},{"q":9}]})");
    EXPECT_TRUE (eight.eq == ParameterState::defaultEqBands());

    // Values of another type are converted: 2.9 is cut to 2, the numbers 0 and 1 become switches,
    // the text "0.7" becomes a number and true becomes 1.0.
    const auto converted = read (R"({"finalCharacter":2.9,"useTruePeak":0,"width":"0.7","lowCut":1,"punch":true})");
    EXPECT_EQ (converted.finalCharacter, lathewise::FinalCharacter::WarmTube);
    EXPECT_FALSE (converted.useTruePeak);
    EXPECT_FLOAT_EQ (converted.width, 0.7f);
    EXPECT_TRUE (converted.lowCut);
    EXPECT_FLOAT_EQ (converted.punch, 1.0f);

    EXPECT_FLOAT_EQ (read (R"({"width":5})").width, 5.0f) << "out-of-range values are stored, validation refuses them";
}

// Integer fields saturate instead of wrapping, whatever form the number takes,
// so a value beyond int's range stays out of range; a gain that is not a number
// returns to its default instead of becoming null in every JSON form.
TEST (ParameterStateJson, OutOfRangeIntegersAndNonFiniteGain)
{
    struct Case
    {
        const char* name;
        juce::var value;
        int expected;
    };
    // Wrapping to 32 bits would turn 2^32 into 0, 2^32 + 1 into 1 and 2^32 + 3 into 3, all of them
    // valid characters and band types that validation would accept. Saturating gives the largest
    // or smallest int instead, which both checks refuse. 2^31 is the first value above the range.
    const Case cases[] = {
        {"2^32 as a 64-bit integer", juce::var (static_cast<juce::int64> (1) << 32), std::numeric_limits<int>::max()},
        {"2^32 + 1 as a 64-bit integer", juce::var ((static_cast<juce::int64> (1) << 32) + 1),
         std::numeric_limits<int>::max()},
        {"-2^32 as a 64-bit integer", juce::var (-(static_cast<juce::int64> (1) << 32)),
         std::numeric_limits<int>::min()},
        {"2^31 as a 64-bit integer", juce::var (static_cast<juce::int64> (1) << 31), std::numeric_limits<int>::max()},
        {"2^32 as a string", juce::var ("4294967296"), std::numeric_limits<int>::max()},
        {"2^32 + 3 as a string", juce::var ("4294967299"), std::numeric_limits<int>::max()},
        {"2.9 as a string", juce::var ("2.9"), 2},
        {"3 as a 64-bit integer", juce::var (static_cast<juce::int64> (3)), 3},
        {"1e300", juce::var (1.0e300), std::numeric_limits<int>::max()},
    };
    for (const auto& c : cases)
    {
        auto* o = new juce::DynamicObject();
        // The var takes shared ownership of the new object and frees it at the end of the pass;
        // the raw pointer may be used only while the var lives.
        const juce::var object (o);
        o->setProperty ("finalCharacter", c.value);
        o->setProperty ("loudnessPreset", c.value);
        juce::Array<juce::var> bands;
        auto* band = new juce::DynamicObject();
        // The same number goes into a band type, so all three integer fields are checked with one
        // row.
        band->setProperty ("type", c.value);
        bands.add (juce::var (band));
        o->setProperty ("eq", bands);

        ParameterState s;
        s.fromVar (object);
        EXPECT_EQ (static_cast<int> (s.finalCharacter), c.expected) << c.name;
        EXPECT_EQ (s.loudnessPreset, c.expected) << c.name;
        EXPECT_EQ (s.eq[0].type, c.expected) << c.name;
    }

    // 1e300 is finite as a double but far beyond the largest float, about 3.4e38, so it is treated
    // like the infinities.
    for (double gain : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::quiet_NaN(), 1.0e300})
    {
        auto* o = new juce::DynamicObject();
        const juce::var object (o);
        o->setProperty ("normalizeGainDb", gain);
        ParameterState s;
        // A starting gain of 4 separates returning to the default of 0 from merely keeping the old
        // value.
        s.normalizeGainDb = 4.0f;
        s.fromVar (object);
        EXPECT_EQ (s.normalizeGainDb, 0.0f) << gain;
        // The value written back must still be a number, since a null would lose the field for the
        // next reader.
        EXPECT_TRUE (s.toVar()["normalizeGainDb"].isDouble()) << gain;
    }
}

// The detail of a refusal names the first failing key as the request wrote
// it, its value as written (the shortest text of the float read) and its
// closed range; the message stays the rule's own sentence.
TEST (ParameterStateValidation, DetailNamesTheKeyItsValueAndItsRange)
{
    const char* kPresetBeyond = "loudnessPreset is beyond the 32-bit integers; its range is -2147483648 to 2147483647";
    struct Case
    {
        const char* name;
        const char* json;
        const char* message;
        const char* detail;
    };
    // Checks run in a fixed order whatever the order in the JSON: plain fields in table order,
    // then the final character, then the bands, and within a band its ranges before its type. So
    // fadeInSec is named although targetLufs is written first, and tapeHiss is named although the
    // character is wrong too. 2147483648 and -2147483649 lie just one step outside the int range.
    const Case cases[] = {
        {"ceiling above 0", R"({"ceilingDb": 0.5})", ParameterState::kRangeMessage,
         "ceilingDb 0.5 is outside -12 to 0"},
        {"width as its float", R"({"width": 1.58})", ParameterState::kRangeMessage, "width 1.58 is outside 0 to 1"},
        {"fade out", R"({"fadeOutSec": 15.001})", ParameterState::kRangeMessage,
         "fadeOutSec 15.001 is outside 0 to 15"},
        {"first failing key in table order", R"({"targetLufs": -40, "fadeInSec": -1})", ParameterState::kRangeMessage,
         "fadeInSec -1 is outside 0 to 10"},
        {"beyond a float", R"({"masterVolDb": 1e300})", ParameterState::kRangeMessage,
         "masterVolDb is not a finite number; its range is -12 to 18"},
        {"final character", R"({"finalCharacter": 5})", ParameterState::kFinalCharacterMessage,
         "finalCharacter 5 is outside 0 to 4"},
        {"final character saturated", R"({"finalCharacter": 1e12})", ParameterState::kFinalCharacterMessage,
         "finalCharacter is beyond the 32-bit integers; its range is 0 to 4"},
        {"a range before the character", R"({"finalCharacter": 9, "tapeHiss": -0.25})", ParameterState::kRangeMessage,
         "tapeHiss -0.25 is outside 0 to 1"},
        {"band q", R"({"eq": [{"q": 0.05}]})", ParameterState::kRangeMessage, "eq[0].q 0.05 is outside 0.1 to 12"},
        {"band frequency", R"({"eq": [{}, {}, {}, {}, {"frequencyHz": 22050}]})", ParameterState::kRangeMessage,
         "eq[4].frequencyHz 22050 is outside 20 to 22000"},
        {"band type", R"({"eq": [{}, {"type": -1}]})", ParameterState::kEqFilterMessage,
         "eq[1].type -1 is outside 0 to 4"},
        {"a band's range before its type", R"({"eq": [{}, {}, {"type": 8, "gainDb": -19}]})",
         ParameterState::kRangeMessage, "eq[2].gainDb -19 is outside -18 to 18"},
        {"the character before the bands", R"({"finalCharacter": -2, "eq": [{"q": 50}]})",
         ParameterState::kFinalCharacterMessage, "finalCharacter -2 is outside 0 to 4"},
        {"loudness preset 2^40", R"({"loudnessPreset": 1099511627776})", ParameterState::kRangeMessage, kPresetBeyond},
        {"loudness preset 2^31", R"({"loudnessPreset": 2147483648})", ParameterState::kRangeMessage, kPresetBeyond},
        {"loudness preset -2^31 - 1", R"({"loudnessPreset": -2147483649})", ParameterState::kRangeMessage,
         kPresetBeyond},
        {"loudness preset 1e300", R"({"loudnessPreset": 1e300})", ParameterState::kRangeMessage, kPresetBeyond},
        {"loudness preset 2^40 as a string", R"({"loudnessPreset": "1099511627776"})", ParameterState::kRangeMessage,
         kPresetBeyond},
        {"loudness preset before a later key", R"({"ceilingDb": 0.5, "loudnessPreset": 1e12})",
         ParameterState::kRangeMessage, kPresetBeyond},
        {"an earlier key before the loudness preset", R"({"loudnessPreset": 1e12, "masterVolDb": 20})",
         ParameterState::kRangeMessage, "masterVolDb 20 is outside -12 to 18"},
        {"loudness preset before the character", R"({"loudnessPreset": 1e12, "finalCharacter": 7})",
         ParameterState::kRangeMessage, kPresetBeyond},
    };
    for (const auto& c : cases)
    {
        ParameterState state;
        // Needed because the stored preset alone cannot show the fault: 2^40 is saturated to
        // 2147483647, which is itself a valid preset. Only the read result still tells that the
        // request was out of range.
        ParameterState::ReadResult read;
        state.fromVar (juce::JSON::parse (c.json), read);
        juce::String error, detail;
        EXPECT_FALSE (state.validate (error, detail, read)) << c.name;
        EXPECT_EQ (error, juce::String (c.message)) << c.name;
        EXPECT_EQ (detail, juce::String (c.detail)) << c.name;
    }

    // Valid settings leave both texts as they were.
    juce::String error = "before", detail = "before";
    // Both texts start with a marker, so even clearing them on success would be noticed.
    EXPECT_TRUE (ParameterState().validate (error, detail));
    EXPECT_EQ (error, "before");
    EXPECT_EQ (detail, "before");
}

// The loudness preset takes any 32-bit integer (and a number between two of
// them), and a later read of an ordinary value clears an earlier refusal.
TEST (ParameterStateValidation, LoudnessPresetTakesEvery32BitInteger)
{
    struct Case
    {
        const char* json;
        int expected;
    };
    // 2147483647.5 is cut to 2147483647 and accepted. A float cannot hold 2147483647 and would
    // round it to 2147483648, so the range check needs more precision than that. The lowest int is
    // written as -2147483647 - 1 because 2147483648 itself does not fit in an int.
    const Case cases[] = {
        {R"({"loudnessPreset": 2147483647})", 2147483647},
        {R"({"loudnessPreset": -2147483648})", -2147483647 - 1},
        {R"({"loudnessPreset": 2147483647.5})", 2147483647},
        {R"({"loudnessPreset": "-7"})", -7},
        {R"({"loudnessPreset": 3})", 3},
    };
    for (const auto& c : cases)
    {
        ParameterState state;
        ParameterState::ReadResult read;
        // This read must be refused first, to leave a mark in the same ReadResult that the second
        // read uses; without it the clearing would not be tested.
        state.fromVar (juce::JSON::parse (R"({"loudnessPreset": 1099511627776})"), read);
        EXPECT_NE (read.integerBeyondRange, nullptr);
        state.fromVar (juce::JSON::parse (c.json), read);
        juce::String error, detail;
        // Were the mark from the first read still there, this would refuse a perfectly valid
        // preset.
        EXPECT_TRUE (state.validate (error, detail, read)) << c.json << ": " << detail;
        EXPECT_EQ (state.loudnessPreset, c.expected) << c.json;
    }
}

// A neutral copy takes exactly the groups asked for from the settings and
// every other field from the defaults.
TEST (ParameterStateNeutral, KeepsOnlyTheGroupsAskedFor)
{
    ParameterState full;
    full.masteredPath = true;
    full.loopEnabled = true;
    full.loudnessPreset = 4;
    full.targetLufs = -9.0f;
    full.ceilingDb = -2.0f;
    // The default is true, so false is the value that shows whether this switch was kept.
    full.useTruePeak = false;
    full.normalizeActive = true;
    full.normalizeGainDb = 3.5f;
    full.songMeasurements[0] = -11.0f;
    full.width = 0.9f; // a sound setting: never kept
    full.punch = 0.4f;

    struct Case
    {
        const char* name;
        // A bit mask of the groups to keep; the five flags below say for which groups the full
        // settings, rather than the defaults, are expected.
        unsigned keep;
        bool switches, target, truePeak, match, measurements;
    };
    // One row per group shows that each bit brings its own fields and no others; the last row
    // shows that the bits combine.
    const Case cases[] = {
        {"nothing", 0, false, false, false, false, false},
        {"song switches", ParameterState::kKeepSongSwitches, true, false, false, false, false},
        {"loudness target", ParameterState::kKeepLoudnessTarget, false, true, false, false, false},
        {"true-peak switch", ParameterState::kKeepTruePeakSwitch, false, false, true, false, false},
        {"loudness match", ParameterState::kKeepLoudnessMatch, false, false, false, true, false},
        {"measurements", ParameterState::kKeepSongMeasurements, false, false, false, false, true},
        {"everything but the sound",
         ParameterState::kKeepSongSwitches | ParameterState::kKeepLoudnessTarget | ParameterState::kKeepTruePeakSwitch
             | ParameterState::kKeepLoudnessMatch | ParameterState::kKeepSongMeasurements,
         true, true, true, true, true},
    };
    const ParameterState defaults;
    for (const auto& c : cases)
    {
        const auto neutral = full.neutralKeeping (c.keep);
        // Both choices are existing objects, so the references bind to them without copying. Each
        // group is then compared with either the changed settings or the defaults.
        const auto& expectSwitches = c.switches ? full : defaults;
        const auto& expectTarget = c.target ? full : defaults;
        const auto& expectTruePeak = c.truePeak ? full : defaults;
        const auto& expectMatch = c.match ? full : defaults;
        const auto& expectMeasurements = c.measurements ? full : defaults;
        EXPECT_EQ (neutral.masteredPath, expectSwitches.masteredPath) << c.name;
        EXPECT_EQ (neutral.loopEnabled, expectSwitches.loopEnabled) << c.name;
        EXPECT_EQ (neutral.loudnessPreset, expectTarget.loudnessPreset) << c.name;
        EXPECT_EQ (neutral.targetLufs, expectTarget.targetLufs) << c.name;
        EXPECT_EQ (neutral.ceilingDb, expectTarget.ceilingDb) << c.name;
        EXPECT_EQ (neutral.useTruePeak, expectTruePeak.useTruePeak) << c.name;
        EXPECT_EQ (neutral.normalizeActive, expectMatch.normalizeActive) << c.name;
        EXPECT_EQ (neutral.normalizeGainDb, expectMatch.normalizeGainDb) << c.name;
        EXPECT_EQ (neutral.songMeasurements, expectMeasurements.songMeasurements) << c.name;
        // Expected at the default in every row, even the one that asks for all groups.
        EXPECT_EQ (neutral.width, defaults.width) << c.name;
        EXPECT_EQ (neutral.punch, defaults.punch) << c.name;
    }

    // Kept groups plus the defaults make the whole record when nothing else was changed.
    auto soundless = full;
    // Width and punch are the only sound fields changed above. With them back at their defaults, a
    // copy that keeps all groups must equal the whole record, which also covers fields the loop
    // does not compare one by one.
    soundless.width = defaults.width;
    soundless.punch = defaults.punch;
    // Index 6 is the row that asks for every group; adding a row before it would shift this.
    EXPECT_TRUE (soundless.neutralKeeping (cases[6].keep) == soundless);
}
