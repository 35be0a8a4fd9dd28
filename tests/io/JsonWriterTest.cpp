// JSON text as the engine writes it: at most 15 decimals, every float kept,
// the library's layout, and only ASCII on the wire.
#include "io/JsonReader.h"
#include "io/JsonWriter.h"
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

using lathewise::JsonWriter;

namespace
{
// Counts the characters after the point: "-14.0" has length 5 and its point at index 3, which
// gives 5 - 3 - 1 = 1. Text without a point, such as "null", counts as 0.
int decimalsOf (const juce::String& number)
{
    const auto point = number.indexOfChar ('.');
    return point < 0 ? 0 : number.length() - point - 1;
}
} // namespace

TEST (JsonWriter, NumbersHaveAtMost15DecimalsAndReadBackAsTheirFloat)
{
    struct Case
    {
        const char* name;
        double value;
        const char* expected;
    };
    // Finite values keep at least one decimal, so a double is not read back as an integer. Digits
    // past the 15th are dropped, which also hides the binary rounding error of a sum such as 0.04
    // + 0.92 * 0.1 and turns 1.0e-20 into zero. JSON has no infinity or NaN, so both become null.
    const Case cases[] = {
        {"0.58 as a float (0.5799999833106995 in full)", static_cast<double> (0.58f), "0.579999983310699"},
        {"a short double", 0.02, "0.02"},
        {"a whole double keeps its point", -14.0, "-14.0"},
        {"zero", 0.0, "0.0"},
        {"a fraction of a progress bar", 0.04 + 0.92 * 0.1, "0.132"},
        {"a large value", 120000000.0, "120000000.0"},
        {"below the 15th decimal", 1.0e-20, "0.0"},
        {"one third", 1.0 / 3.0, "0.333333333333333"},
        {"infinity", std::numeric_limits<double>::infinity(), "null"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (JsonWriter::number (c.value), juce::String (c.expected)) << c.name;

    // Every float a setting or a measurement can hold, in the ranges they use:
    // the text has at most 15 decimals and reads back (strtod) as the same float.
    std::mt19937 random (7);
    // The generator's seed is fixed, so a failing value turns up again on the next run.
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // The last range is the hardest for a fixed number of decimals. Floats near 1.0e-5 lie about
    // 9e-13 apart, while leaving off digits after the 15th decimal changes a value by less than
    // 1e-15, so the nearest float stays the same.
    for (const auto& [low, high] :
         {std::pair{-100.0f, 24.0f}, std::pair{0.0f, 1.0f}, std::pair{20.0f, 22000.0f}, std::pair{1.0e-5f, 1.0e-3f}})
        for (int i = 0; i < 20000; ++i)
        {
            // Computed in float, so f is exactly a float and widening it to double below loses
            // nothing.
            const float f = low + (high - low) * unit (random);
            const auto text = JsonWriter::number (static_cast<double> (f));
            ASSERT_LE (decimalsOf (text), JsonWriter::kMaxDecimalPlaces) << text;
            ASSERT_EQ (static_cast<float> (std::strtod (text.toRawUTF8(), nullptr)), f) << text;
        }
}

TEST (JsonWriter, LayoutAndStringsAsTheLibraryWritesThem)
{
    // DynamicObject is reference counted and value holds the reference, so the raw pointer stays
    // usable as long as value lives and must not be deleted.
    auto* o = new juce::DynamicObject();
    const juce::var value (o);
    o->setProperty ("name", juce::String::fromUTF8 ("Caf\xC3\xA9 \"\xF0\x9F\x8E\xB5\"\n\a"));
    o->setProperty ("count", 3);
    o->setProperty ("big", static_cast<juce::int64> (1) << 40);
    o->setProperty ("on", true);
    o->setProperty ("list", juce::Array<juce::var>{1.5, juce::var()});
    o->setProperty ("empty", juce::var (new juce::DynamicObject()));

    const juce::String oneLine = R"({"name": "Caf\u00e9 \"\ud83c\udfb5\"\n\u0007", "count": 3, "big": 1099511627776, )"
                                 R"("on": true, "list": [1.5, null], "empty": {}})";
    EXPECT_EQ (JsonWriter::toString (value, true), oneLine);
    // The library writes the bell as \a, which standard JSON does not define. That one difference
    // is swapped before comparing, so the rest must agree to the character.
    EXPECT_EQ (juce::JSON::toString (value, true), oneLine.replace ("\\u0007", "\\a")) << "the library's own layout";

    // Over several lines: the library's layout, numbers aside.
    EXPECT_EQ (JsonWriter::toString (value, false), juce::JSON::toString (value, false).replace ("\\a", "\\u0007"));

    juce::var back;
    ASSERT_TRUE (lathewise::JsonReader::parse (JsonWriter::toString (value, false), back).wasOk());
    EXPECT_EQ (back["name"].toString(), o->getProperty ("name").toString());
}

TEST (JsonWriter, SettingsTextReadsBackAsTheSameSettings)
{
    lathewise::ParameterState s;
    s.width = 0.58f;
    s.masterVolDb = 1.7f;
    s.eq[3] = {false, 3210.5f, -2.25f, 3.3f, 4};
    s.normalizeGainDb = -3.123f;
    s.targetLufs = -13.7f;

    juce::var parsed;
    ASSERT_TRUE (lathewise::JsonReader::parse (JsonWriter::toString (s.toVar(), true), parsed).wasOk());
    lathewise::ParameterState back;
    back.fromVar (parsed);
    auto expected = s;
    // After the trip through text the song measurements are expected at their defaults, so the
    // copy to compare with gets them too; the rest stays as set in s.
    expected.songMeasurements = lathewise::ParameterState::defaultSongMeasurements();
    EXPECT_TRUE (back == expected);
}
