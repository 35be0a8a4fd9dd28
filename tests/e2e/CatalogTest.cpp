// The catalogue as the host reads it: one JSON line from the real binary.
#include "ProcessRunner.h"
#include "ProjectVersion.h"
#include "io/JsonWriter.h"
#include "settings/ParameterState.h"

#include <gtest/gtest.h>

#include <cstdlib>

using lathewise::test::ProcessRunner;

TEST (CatalogLine, OneLineWithPresetsRepairsAndDefaults)
{
    const auto outcome = ProcessRunner::run ({"--catalog"});
    ASSERT_EQ (outcome.exitCode, 0);
    ASSERT_EQ (outcome.lines.size(), 1);

    const auto catalogue = outcome.line (0);
    const auto& props = catalogue.getDynamicObject()->getProperties();
    // "album", "timeline" and "picture" came in before "version", the last member still.
    ASSERT_EQ (props.size(), 12);
    EXPECT_EQ (props.getName (0).toString(), "presets");
    EXPECT_EQ (props.getName (1).toString(), "repairs");
    EXPECT_EQ (props.getName (2).toString(), "defaults");
    EXPECT_EQ (props.getName (3).toString(), "ranges");
    EXPECT_EQ (props.getName (4).toString(), "formats");
    EXPECT_EQ (props.getName (5).toString(), "sampleRates");
    EXPECT_EQ (props.getName (6).toString(), "deliveries");
    EXPECT_EQ (props.getName (7).toString(), "reference");
    EXPECT_EQ (props.getName (8).toString(), "album");
    EXPECT_EQ (props.getName (9).toString(), "timeline");
    EXPECT_EQ (props.getName (10).toString(), "picture");
    EXPECT_EQ (props.getName (11).toString(), "version");
    EXPECT_EQ (static_cast<int> (catalogue["album"]["maxTracks"]), 99);
    EXPECT_EQ (lathewise::JsonWriter::toString (catalogue["album"]["albumLoudness"], true), "[\"album\", \"track\"]");
    EXPECT_EQ (catalogue["version"].toString(), lathewise::test::projectVersion());
    EXPECT_FALSE (catalogue.hasProperty ("event"));

    const auto presets = catalogue["presets"];
    ASSERT_EQ (presets.size(), 43);
    EXPECT_EQ (presets[0]["name"].toString(), "Neutral / Manual");
    EXPECT_EQ (presets[10]["name"].toString(), "GENRE / Hip-Hop + Sub-Bass");
    EXPECT_EQ (presets[42]["name"].toString(), "GENRE / K-Pop J-Pop - Gloss");
    for (int i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (static_cast<int> (presets[i]["parameters"]["version"]), 2) << i;
        EXPECT_EQ (presets[i]["parameters"]["eq"].size(), 6) << i;
    }

    // The wire form of the defaults is exactly the default settings object,
    // written with at most 15 decimals, and reads back as the default settings.
    EXPECT_EQ (lathewise::JsonWriter::toString (catalogue["defaults"], true),
               lathewise::JsonWriter::toString (lathewise::ParameterState().toVar(), true));
    EXPECT_EQ (lathewise::JsonWriter::toString (catalogue["defaults"], true),
               lathewise::JsonWriter::toString (presets[0]["parameters"], true));
    lathewise::ParameterState read;
    read.fromVar (catalogue["defaults"]);
    EXPECT_TRUE (read == lathewise::ParameterState());

    const auto repairs = catalogue["repairs"];
    ASSERT_EQ (repairs.size(), 4);
    const char* names[] = {"Stereo", "Bass", "Mid", "High"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (repairs[i]["name"].toString(), names[i]);
}
