// The reader's strictness where the library's parser was lenient, and its
// leniencies where files may rely on them.
#include "io/JsonReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using lathewise::JsonReader;

TEST (JsonReader, ExactlyOneValueWithWhitespaceAround)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool parses;
    };
    // The two NUL cases give their length, since a string made from a plain literal would end at
    // the zero byte: {"a": 1} is 8 bytes, so a length of 9 takes in the NUL after it. Vertical tab
    // and form feed pass as whitespace here, although standard JSON does not count them as such.
    const Case cases[] = {
        {"an object", R"({"a": 1})", true},
        {"whitespace around it", " \t\r\n{\"a\": 1}\n\v\f ", true},
        {"a bare number", "42", true},
        {"nothing", "", false},
        {"only whitespace", "  \n", false},
        {"garbage after it", R"({"a": 1} }}} garbage)", false},
        {"a second object", R"({"a": 1}{"b": 2})", false},
        {"a trailing comma in an object", R"({"a": 1,})", false},
        {"a trailing comma in an array", "[1, 2,]", false},
        {"a comma after it", R"({"a": 1},)", false},
        {"a NUL byte after it", std::string ("{\"a\": 1}\0", 9), false},
        {"a NUL byte inside a string", std::string ("[\"a\0b\"]", 7), false},
        {"a missing colon", R"({"a" 1})", false},
        {"an empty key", R"({"": 1})", false},
        {"an unquoted key", "{a: 1}", false},
        {"single quotes, as the library allowed", "['x', \"y\"]", true},
        {"leading zeros, as the library allowed", "[007]", true},
        {"a space after a minus, as the library allowed", "[- 5]", true},
        {"a point without digits", "[1.]", false},
        {"an exponent without digits", "[1e]", false},
        {"a word cut short", "[tru]", false},
        {"an unterminated string", "[\"abc", false},
        {"an unterminated object", "{\"a\": 1", false},
    };
    for (const auto& c : cases)
    {
        juce::var result;
        // Only the verdict is compared, so a case such as [007] states that the text is accepted,
        // not which number it gives.
        EXPECT_EQ (JsonReader::parse (c.text.data(), c.text.size(), result).wasOk(), c.parses) << c.name;
    }
}

TEST (JsonReader, EscapesAndSurrogates)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool parses;
        // Compared only where parses is true; the refused cases leave it empty.
        const char* expected; // UTF-8
    };
    const Case cases[] = {
        {"a surrogate pair is one character", R"(["\ud83c\udfb5"])", true, "\xF0\x9F\x8E\xB5"},
        {"upper-case hex", R"(["\uD83C\uDFB5"])", true, "\xF0\x9F\x8E\xB5"},
        {"the highest pair", R"(["\udbff\udfff"])", true, "\xF4\x8F\xBF\xBF"},
        {"two- and three-byte escapes", R"(["\u00e9\u20ac"])", true, "\xC3\xA9\xE2\x82\xAC"},
        {"the usual escapes", R"(["\"\\\/\b\f\n\r\t\a"])", true, "\"\\/\b\f\n\r\t\a"},
        {"raw UTF-8 passes", "[\"\xF0\x9F\x8E\xB5\"]", true, "\xF0\x9F\x8E\xB5"},
        {"an invalid byte becomes U+FFFD", "[\"a\xFF\"]", true, "a\xEF\xBF\xBD"},
        {"encoded surrogate bytes become U+FFFD", "[\"\xED\xA0\xBD\"]", true, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a lone high surrogate", R"(["\ud83c"])", false, ""},
        {"a lone low surrogate", R"(["\udfb5"])", false, ""},
        {"a high surrogate before another escape", R"(["\ud83c\u0041"])", false, ""},
        {"a high surrogate before a letter", R"(["\ud83cx"])", false, ""},
        {"two high surrogates", R"(["\ud83c\ud83c"])", false, ""},
        {"an escaped NUL", R"(["a\u0000"])", false, ""},
        {"a short escape", R"(["\u12"])", false, ""},
        {"a non-hex escape", R"(["\u12g4"])", false, ""},
    };
    for (const auto& c : cases)
    {
        juce::var result;
        // The escaped NUL is six ordinary characters in the text, so no case holds a raw zero byte
        // and the string has its full length.
        const std::string text (c.text);
        // This has to stop the test on a mismatch, because result[0] has a meaning only once the
        // array has been parsed.
        ASSERT_EQ (JsonReader::parse (text.data(), text.size(), result).wasOk(), c.parses) << c.name;
        if (c.parses)
        {
            EXPECT_EQ (result[0].toString(), juce::String::fromUTF8 (c.expected)) << c.name;
        }
    }
}

TEST (JsonReader, NumberTypesAndKeyFilter)
{
    juce::var result;
    // The values sit on both sides of the type limits: 2147483647 is the largest int and the next
    // number needs 64 bits, while -2147483648 still fits an int. 9223372036854775807 is the
    // largest int64 and the next number fits no integer type.
    const std::string text =
        "[2147483647, 2147483648, -2147483648, 9223372036854775807, 9223372036854775808, 1.5, 1e2]";
    ASSERT_TRUE (JsonReader::parse (text.data(), text.size(), result).wasOk());
    EXPECT_TRUE (result[0].isInt());
    EXPECT_TRUE (result[1].isInt64());
    EXPECT_TRUE (result[2].isInt());
    EXPECT_EQ (static_cast<juce::int64> (result[3]), std::numeric_limits<juce::int64>::max());
    EXPECT_TRUE (result[4].isDouble()) << "beyond 64 bits: the nearest double, never wrapped";
    // The value is 2^63, a power of two and so exact as a double, which is why equality can be
    // asked for.
    EXPECT_EQ (static_cast<double> (result[4]), 9223372036854775808.0);
    EXPECT_TRUE (result[5].isDouble());
    // 1e2 is the whole number 100, but its exponent makes it a double.
    EXPECT_TRUE (result[6].isDouble());

    // Dropped keys are still checked; kept keys keep the last value given.
    const std::string object = R"({"keep": 1, "drop": {"deep": [1, 2]}, "keep": 2, "other": "x"})";
    ASSERT_TRUE (
        JsonReader::parse (object.data(), object.size(), result, [] (std::string_view key) { return key == "keep"; })
            .wasOk());
    // A single property shows that the repeated key is stored once and that both "drop" and
    // "other" are gone.
    ASSERT_EQ (result.getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ (static_cast<int> (result["keep"]), 2);
    // The filter refuses every key here, yet the trailing comma in [1,] still fails the text:
    // filtering cannot be used to step over a damaged part.
    const std::string broken = R"({"keep": 1, "drop": [1,]})";
    EXPECT_TRUE (
        JsonReader::parse (broken.data(), broken.size(), result, [] (std::string_view) { return false; }).failed());
}
