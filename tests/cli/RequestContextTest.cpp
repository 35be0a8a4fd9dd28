// Request members read as text: what the host wrote as a string or a number,
// and nothing for any other JSON value.

#include "cli/RequestContext.h"
#include "io/JsonReader.h"

#include <gtest/gtest.h>

using lathewise::RequestContext;

TEST (RequestContext, MembersReadAsTextOnlyFromStringsAndNumbers)
{
    struct Case
    {
        const char* name;
        const char* value; // the member's JSON text
        const char* expected;
    };
    const Case cases[] = {
        {"a string", R"("Harbour Lights")", "Harbour Lights"},
        {"an empty string", R"("")", ""},
        {"an integer", "1958", "1958"},
        {"a negative 64-bit integer", "-1099511627776", "-1099511627776"},
        {"a fraction", "2.5", "2.5"},
        {"an object", R"({"title": "x"})", ""},
        {"an empty object", "{}", ""},
        {"an array", R"(["x", "y"])", ""},
        {"an empty array", "[]", ""},
        {"true", "true", ""},
        {"false", "false", ""},
        {"null", "null", ""},
    };
    for (const auto& c : cases)
    {
        juce::var request;
        ASSERT_TRUE (lathewise::JsonReader::parse (juce::String (R"({"title": )") + c.value + "}", request).wasOk())
            << c.name;
        EXPECT_EQ (RequestContext::textOf (request, "title"), juce::String (c.expected)) << c.name;
        EXPECT_EQ (RequestContext::textOf (request, "artist"), "") << c.name << ": a missing member";
    }
}
