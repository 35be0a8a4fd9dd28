// The catalogue object and the JSON patch difference behind its repairs.

#include "cli/CatalogCommand.h"
#include "io/JsonWriter.h"
#include "ProjectVersion.h"
#include "ScopedHome.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using lathewise::CatalogCommand;
using lathewise::ParameterState;
using lathewise::PresetManager;

namespace
{
// Values are compared as printed JSON, since juce::var compares objects by identity and not by
// content. The text also shows key order and the difference between 1 and 1.0, so a comparison
// through it is strict on both.
juce::String text (const juce::var& v)
{
    return juce::JSON::toString (v, true, 15);
}

// Properties keep the order in which they are listed, and that order shows in the printed text the
// tests compare.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    // Takes the reference-counted object over at once, before any property is set, so it is
    // released whatever happens afterwards.
    const juce::var result (o);
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return result;
}

// A setting as it appears in JSON: the 32-bit float widened to double.
juce::var f (float value)
{
    // 0.55f becomes 0.550000011920929 as a double, which prints differently from the literal 0.55.
    // Expected settings go through here so that they match at 15 decimals.
    return juce::var (static_cast<double> (value));
}

// Returns the keys in stored order. Anything that is not an object gives an empty list, so a wrong
// type shows up as a failed comparison.
juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    if (auto* o = v.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// GoogleTest builds a new fixture for each test, so presets saved in one do not reach the next.
// The folder is declared first because the manager's path comes from it, and it also outlives the
// manager on destruction.
class CatalogTest : public ::testing::Test
{
protected:
    lathewise::test::TempFolder temp;
    PresetManager presets{temp.file ("Presets")};
};
} // namespace

TEST_F (CatalogTest, ListsTheBuiltInsInDisplayOrderWithFullSettings)
{
    const auto catalogue = CatalogCommand::build (presets);
    // "album", "timeline" and "picture" came in before "version", the last member still.
    EXPECT_EQ (keysOf (catalogue),
               juce::StringArray ({"presets", "repairs", "defaults", "ranges", "formats", "sampleRates", "deliveries",
                                   "reference", "album", "timeline", "picture", "version"}));
    EXPECT_EQ (catalogue["version"].toString(), lathewise::test::projectVersion());

    // The timeline: at most 1200 points of whole seconds, the spectra's bands, the floor.
    const auto timeline = catalogue["timeline"];
    EXPECT_EQ (keysOf (timeline), juce::StringArray ({"maxPoints", "minHopSec", "bandsHz", "floorDb"}));
    EXPECT_EQ (static_cast<int> (timeline["maxPoints"]), 1200);
    EXPECT_EQ (static_cast<double> (timeline["minHopSec"]), 1.0);
    EXPECT_EQ (lathewise::JsonWriter::toString (timeline["bandsHz"], true),
               lathewise::JsonWriter::toString (catalogue["reference"]["tonalBandsHz"], true));
    EXPECT_EQ (static_cast<double> (timeline["floorDb"]), -70.0);
    // The picture: who draws one, where an analysis puts it, its kind and size.
    const auto picture = catalogue["picture"];
    EXPECT_EQ (keysOf (picture), juce::StringArray ({"commands", "pathMember", "extension", "width", "height"}));
    EXPECT_EQ (lathewise::JsonWriter::toString (picture["commands"], true), R"(["analyze", "smart", "render"])");
    EXPECT_EQ (picture["pathMember"].toString(), "picturePath");
    EXPECT_EQ (picture["extension"].toString(), ".svg");
    EXPECT_EQ (static_cast<int> (picture["width"]), 1200);
    EXPECT_EQ (static_cast<int> (picture["height"]), 800);

    // A reference track: who takes one, how long it must be, the bands of its curve.
    const auto reference = catalogue["reference"];
    EXPECT_EQ (keysOf (reference), juce::StringArray ("commands", "minSeconds", "tonalBandsHz"));
    EXPECT_EQ (lathewise::JsonWriter::toString (reference["commands"], true), R"(["analyze", "smart", "render"])");
    EXPECT_EQ (static_cast<double> (reference["minSeconds"]), 3.0);
    ASSERT_EQ (reference["tonalBandsHz"].size(), 28);
    EXPECT_EQ (static_cast<double> (reference["tonalBandsHz"][0]), 31.5);
    EXPECT_EQ (static_cast<double> (reference["tonalBandsHz"][15]), 1000.0);
    EXPECT_EQ (static_cast<double> (reference["tonalBandsHz"][27]), 16000.0);

    const auto* list = catalogue["presets"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 43);
    EXPECT_EQ ((*list)[0]["name"].toString(), "Neutral / Manual");
    EXPECT_EQ ((*list)[10]["name"].toString(), "GENRE / Hip-Hop + Sub-Bass");
    EXPECT_EQ ((*list)[42]["name"].toString(), "GENRE / K-Pop J-Pop - Gloss");

    const auto names = presets.getPresetNames();
    const auto settingsKeys = keysOf (ParameterState().toVar());
    for (int i = 0; i < list->size(); ++i)
    {
        const auto& entry = (*list)[i];
        const auto name = entry["name"].toString();
        EXPECT_EQ (keysOf (entry), juce::StringArray ("name", "description", "parameters")) << name;
        EXPECT_EQ (name, names[i]);
        EXPECT_EQ (entry["description"].toString(), presets.getPresetDescription (name)) << name;

        const auto& parameters = entry["parameters"];
        EXPECT_EQ (keysOf (parameters), settingsKeys) << name;
        EXPECT_EQ (static_cast<int> (parameters["version"]), 2) << name;
        EXPECT_EQ (parameters["eq"].size(), 6) << name;

        ParameterState loaded;
        ASSERT_TRUE (presets.loadPreset (name, loaded)) << name;
        EXPECT_EQ (text (parameters), text (loaded.toVar())) << name;
    }

    // "defaults" is the unchanged default, which is also what "Neutral / Manual" holds.
    EXPECT_EQ (text (catalogue["defaults"]), text (ParameterState().toVar()));
    EXPECT_EQ (text (catalogue["defaults"]), text ((*list)[0]["parameters"]));
}

// A repair is published as a patch that names only the settings it changes. A host applying one
// leaves the other settings as they are.
TEST_F (CatalogTest, RepairPatchesMatchTheirTable)
{
    // Returns its argument unchanged and only marks the entries that belong to an equaliser band.
    const auto band = [] (juce::var patch) { return patch; };
    // Equaliser changes are an object keyed by band index, not an array. Bass sets the gain of
    // bands "0" and "1" to 1.5 and 1.0 dB and does not mention the other four. The keys follow the
    // order in which the settings are written, which the text comparison also checks.
    const juce::var expected[] = {
        object ({{"name", "Stereo"},
                 {"patch", object ({{"monoLow", f (0.55f)}, {"monoHigh", f (0.30f)}, {"width", f (0.58f)}})}}),
        object ({{"name", "Bass"},
                 {"patch", object ({{"monoLow", f (0.50f)},
                                    {"punch", f (0.45f)},
                                    {"bass", f (0.62f)},
                                    {"mud", f (0.25f)},
                                    {"warmth", f (0.35f)},
                                    {"eq", object ({{"0", band (object ({{"gainDb", f (1.5f)}}))},
                                                    {"1", band (object ({{"gainDb", f (1.0f)}}))}})}})}}),
        object ({{"name", "Mid"},
                 {"patch", object ({{"deEsser", f (0.30f)},
                                    {"mud", f (0.40f)},
                                    {"mid", f (0.58f)},
                                    {"eq", object ({{"2", object ({{"gainDb", f (-1.5f)}})},
                                                    {"3", object ({{"gainDb", f (1.0f)}})}})}})}}),
        object ({{"name", "High"},
                 {"patch", object ({{"monoHigh", f (0.35f)},
                                    {"deChirp", f (0.45f)},
                                    {"deEsser", f (0.40f)},
                                    {"treble", f (0.52f)},
                                    {"airExciter", f (0.30f)},
                                    {"eq", object ({{"5", object ({{"frequencyHz", f (16000.0f)}})}})}})}}),
    };

    const auto catalogue = CatalogCommand::build (presets);
    const auto* repairs = catalogue["repairs"].getArray();
    ASSERT_NE (repairs, nullptr);
    ASSERT_EQ (repairs->size(), 4);
    // Compared index by index, so the order Stereo, Bass, Mid, High is fixed along with the
    // contents.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (text ((*repairs)[i]), text (expected[i])) << expected[i]["name"].toString();
}

TEST_F (CatalogTest, UserPresetsChangeNothing)
{
    const auto before = text (CatalogCommand::build (presets));

    // Gives the saved presets settings of their own, so that they would be visible if they found
    // their way into the catalogue.
    ParameterState odd;
    odd.width = 0.9f;
    odd.applyQuickFixBass();
    ASSERT_TRUE (presets.saveUserPreset ("A New Song", odd));
    ASSERT_TRUE (presets.saveUserPreset ("Stereo Repair", odd)); // a built-in's name
    // 43 built-ins plus two. The preset that shares a built-in's name adds an entry of its own
    // instead of replacing it, and this confirms that both were stored before the catalogue is
    // built again.
    ASSERT_EQ (presets.getPresetNames().size(), 45);

    // The same manager now knows the user presets, yet the catalogue must come out identical,
    // character for character.
    EXPECT_EQ (text (CatalogCommand::build (presets)), before);
}

TEST (Catalog, DefaultStoreUsesAndCreatesTheUserPresetsFolder)
{
    lathewise::test::TempFolder home;
    // Redirects the home folder, so that the build call without a manager works in a temporary
    // place and not in the real user's presets. Being declared after the folder, it is destroyed
    // before it.
    const lathewise::test::ScopedHome scopedHome (home.get());

    const auto catalogue = CatalogCommand::build();
    EXPECT_EQ (catalogue["presets"].size(), 43);
    EXPECT_TRUE (home.file (".config/Application Support/Vantorel/Lathewise/Presets").isDirectory());
}

TEST (PatchDifference, Cases)
{
    struct Case
    {
        const char* name;
        juce::var before;
        juce::var after;
        juce::var expected;
    };
    const auto array = [] (std::initializer_list<juce::var> items)
    { return juce::var (juce::Array<juce::var> (items)); };
    // Objects and arrays are compared member by member, and only differences are kept; any other
    // pair that differs yields the whole new value. Arrays become objects keyed by index: [1, 2,
    // 3] to [1, 5, 3] gives {"1": 5}. A key missing from the new side is left out, so a patch
    // cannot express a removal. Types count as well: 1, 1.0 and "1" are three different values.
    const Case cases[] = {
        {"equal objects give the empty object", object ({{"a", 1}, {"b", "x"}}), object ({{"a", 1}, {"b", "x"}}),
         object ({})},
        {"object and number give the number", object ({{"a", 1}}), 5, 5},
        {"number and object give the object", 5, object ({{"a", 1}}), object ({{"a", 1}})},
        {"arrays give an object keyed by index", array ({1, 2, 3}), array ({1, 5, 3}), object ({{"1", 5}})},
        {"equal arrays give the empty object", array ({1, 2}), array ({1, 2}), object ({})},
        {"keys only in before are not reported", object ({{"a", 1}, {"b", 2}}), object ({{"b", 2}}), object ({})},
        {"new keys are reported whole", object ({{"a", 1}}), object ({{"a", 1}, {"c", object ({{"d", 4}})}}),
         object ({{"c", object ({{"d", 4}})}})},
        {"a number never equals a string", object ({{"a", 1}}), object ({{"a", "1"}}), object ({{"a", "1"}})},
        {"an integer and a double print differently", object ({{"a", 1}}), object ({{"a", 1.0}}),
         object ({{"a", 1.0}})},
        {"floats widened alike are equal", object ({{"a", f (0.55f)}}), object ({{"a", f (0.55f)}}), object ({})},
        {"nested objects recurse in after's order", object ({{"o", object ({{"x", 1}, {"y", 2}})}}),
         object ({{"o", object ({{"y", 3}, {"x", 4}})}}), object ({{"o", object ({{"y", 3}, {"x", 4}})}})},
        {"array elements recurse", array ({object ({{"g", 0}, {"q", 1}})}), array ({object ({{"g", 2}, {"q", 1}})}),
         object ({{"0", object ({{"g", 2}})}})},
        {"after longer than before patches the extra index whole", array ({1}), array ({1, object ({{"k", 1}})}),
         object ({{"1", object ({{"k", 1}})}})},
        {"array and object give the object", array ({1}), object ({{"0", 1}}), object ({{"0", 1}})},
        {"strings differ", "a", "b", "b"},
    };
    // Printed text makes the key order part of the result, which is how the nested case can tell
    // that "y" comes before "x".
    for (const auto& c : cases)
        EXPECT_EQ (text (CatalogCommand::patchDifference (c.before, c.after)), text (c.expected)) << c.name;
}

TEST (PatchDifference, ReturnsACopyThatDoesNotShareTheInput)
{
    const auto after = object ({{"inner", object ({{"a", 1}})}});
    // A number against an object takes the path that returns the new value whole, where handing
    // back the input itself would be easiest.
    auto patch = CatalogCommand::patchDifference (5, after);
    // If the patch shared its object with the input, this write would show in the text below as
    // "inner": 7.
    patch.getDynamicObject()->setProperty ("inner", 7);
    EXPECT_EQ (text (after), R"({"inner": {"a": 1}})");
}

TEST_F (CatalogTest, ListsTheDeliveryFormatsWithTheirQualitiesAndTheRates)
{
    const auto catalogue = CatalogCommand::build (presets);
    struct Case
    {
        const char* extension;
        const char* label;
        bool lossy;
        const char* qualities; // label = value, in index order
        const char* caps;      // rate: most kbps, the rates that carry less than the top quality
    };
    // The .m4a caps work out to 12 bits per sample frame: 8000 * 12 gives 96 kbps and 11025 * 12
    // gives 132. At 22050 that would be 264, above the top quality of 256, so the rate is not
    // listed. The lossless formats have no caps.
    const Case cases[] = {
        {".wav", "WAV", false, "24-bit (studio) = 24, 16-bit (CD) = 16", ""},
        {".flac", "FLAC", false, "24-bit (studio) = 24, 16-bit (CD) = 16", ""},
        {".mp3", "MP3", true, "320 kbps = 320, 256 kbps = 256, 192 kbps = 192",
         "8000: 64, 11025: 64, 12000: 64, 16000: 160, 22050: 160, 24000: 160"},
        {".m4a", "M4A", true, "256 kbps = 256, 192 kbps = 192, 128 kbps = 128",
         "8000: 96, 11025: 132, 12000: 144, 16000: 192"},
    };
    const auto formats = catalogue["formats"];
    ASSERT_EQ (formats.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& c = cases[i];
        const auto format = formats[i];
        juce::StringArray keys ("extension", "label", "lossy", "qualities");
        // The key is missing entirely for a lossless format, rather than present with an empty
        // list.
        if (c.lossy)
            keys.add ("bitRateCaps");
        EXPECT_EQ (keysOf (format), keys) << c.label;
        EXPECT_EQ (format["extension"].toString(), c.extension) << c.label;
        EXPECT_EQ (format["label"].toString(), c.label) << c.label;
        EXPECT_EQ (static_cast<bool> (format["lossy"]), c.lossy) << c.label;
        juce::StringArray qualities;
        for (const auto& q : *format["qualities"].getArray())
            qualities.add (q["label"].toString() + " = " + q["value"].toString());
        EXPECT_EQ (qualities.joinIntoString (", "), c.qualities) << c.label;
        juce::StringArray caps;
        // Without the key the value is void and getArray returns null, so the text stays empty and
        // matches the empty caps of the lossless rows.
        if (const auto* list = format["bitRateCaps"].getArray())
            for (const auto& cap : *list)
                caps.add (cap["sampleRate"].toString() + ": " + cap["maxKbps"].toString());
        EXPECT_EQ (caps.joinIntoString (", "), c.caps) << c.label;
    }
    EXPECT_EQ (juce::JSON::toString (catalogue["sampleRates"], true),
               "[32000, 44100, 48000, 88200, 96000, 176400, 192000]");
    // What one render may list under "deliveries".
    EXPECT_EQ (juce::JSON::toString (catalogue["deliveries"], true),
               R"({"max": 8, "members": ["output", "quality", "sampleRate"]})");
}

// The ranges a host shows are the ones validation enforces: each key's
// default lies inside, its ends pass, and just beyond either end is refused.
TEST_F (CatalogTest, RangesAreTheOnesValidationEnforces)
{
    const auto catalogue = CatalogCommand::build (presets);
    const auto ranges = catalogue["ranges"];
    const auto defaults = catalogue["defaults"];
    ASSERT_TRUE (ranges.isObject());
    // The full list in order: a setting that gains or loses a range has to be changed here too.
    EXPECT_EQ (keysOf (ranges), juce::StringArray ("fadeInSec", "fadeOutSec", "monoLow", "monoHigh", "width", "punch",
                                                   "deChirp", "deEsser", "bass", "mud", "mid", "treble", "warmth",
                                                   "analogLife", "warmExciter", "airExciter", "tapeHiss", "masterVolDb",
                                                   "finalCharacter", "eq", "targetLufs", "ceilingDb"));
    EXPECT_EQ (keysOf (ranges["eq"]), juce::StringArray ("type", "frequencyHz", "gainDb", "q"));

    // Sets key (of band 0 for an "eq" key) in the defaults and validates.
    const auto validates = [&] (const juce::String& key, bool inBand, double value)
    {
        // Printing and parsing makes a deep copy. Copying the var would share the underlying
        // object, and the edit below would change the defaults for later checks.
        auto settings = juce::JSON::parse (juce::JSON::toString (defaults));
        // These two settings are whole numbers and are stored as integers, the others as doubles.
        const bool integer = key == "finalCharacter" || key == "type";
        const juce::var v = integer ? juce::var (static_cast<int> (value)) : juce::var (value);
        if (inBand)
            settings["eq"][0].getDynamicObject()->setProperty (key, v);
        else
            settings.getDynamicObject()->setProperty (key, v);
        ParameterState state;
        // Takes the same two steps as loading settings: read, then validate. Reading has to keep a
        // value that is out of range, since a silent clamp would make the refusals below fail.
        state.fromVar (settings);
        juce::String error;
        return state.validate (error);
    };
    const auto check = [&] (const juce::var& table, const juce::var& own, bool inBand)
    {
        for (const auto& property : table.getDynamicObject()->getProperties())
        {
            const auto key = property.name.toString();
            // Holds a table of its own instead of a minimum and maximum, and is checked by the
            // second call below.
            if (key == "eq")
                continue;
            const double low = property.value["min"], high = property.value["max"];
            const double value = own[property.name];
            // A thousandth of the range, so 0 to 1 is probed at -0.001 and 1.001. Whole-number
            // settings need a full step, because a fraction would be cut off in the conversion to
            // int and could land back on the valid end.
            const double step = (key == "finalCharacter" || key == "type") ? 1.0 : 0.001 * (high - low);
            EXPECT_LT (low, high) << key;
            EXPECT_TRUE (value >= low && value <= high) << key << " default " << value;
            // Both ends belong to the range.
            EXPECT_TRUE (validates (key, inBand, low)) << key;
            EXPECT_TRUE (validates (key, inBand, high)) << key;
            // The other settings keep their valid defaults, so a refusal can only come from this
            // key.
            EXPECT_FALSE (validates (key, inBand, low - step)) << key;
            EXPECT_FALSE (validates (key, inBand, high + step)) << key;
        }
    };
    check (ranges, defaults, false);
    // Band 0 stands for the equaliser: its defaults are compared with the band ranges, and the
    // probes are written into that band alone.
    check (ranges["eq"], defaults["eq"][0], true);
}
