// The preset store against a presets folder of the test's own (never the user's): display order,
// user files, the fields a load keeps, damaged files, saving, and names that must not leave the folder.

#include "settings/PresetManager.h"
#include "ScopedHome.h"
#include "SettingsFixtures.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::ParameterState;
using lathewise::PresetManager;
using lathewise::test::scrambledSettings;
using lathewise::test::settingsDifferences;

namespace
{
// Gives each test its own folder and a store working on it. Helpers place files there directly,
// which lets the tests create contents and names that saveUserPreset() would not produce.
class PresetManagerTest : public ::testing::Test
{
protected:
    // Must stay the first member: members are initialised in declaration order, the folder path is
    // derived from this one and the store from that path.
    lathewise::test::TempFolder temp;
    juce::File presetsDir = temp.file ("Presets");
    // Constructing the store also creates the folder, so the helpers can write into it at once.
    PresetManager presets{presetsDir};

    void writeUserFile (const juce::String& fileName, const juce::String& text) const
    {
        // Written in place, not through a temporary sibling, so that names up to the longest file name work.
        juce::FileOutputStream out (presetsDir.getChildFile (fileName));
        // A fatal assertion leaves only this helper, not the test that called it; it also requires
        // the function to return void.
        ASSERT_TRUE (out.openedOk()) << fileName;
        // An output stream on an existing file starts at its end, so it is moved to the start
        // before truncating, which cuts at the current position. The text goes out as UTF-8
        // without a byte order mark and with its line ends unchanged.
        ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk() && out.writeText (text, false, false, nullptr))
            << fileName;
    }

    // Returns a reference into the store's list, so it must not be used after the store is gone.
    // An unknown name marks the test as failed but still returns the first entry, which keeps the
    // reference valid.
    const ParameterState& builtIn (const juce::String& name) const
    {
        for (const auto& b : presets.getBuiltIns())
            if (b.name == name)
                return b.parameters;
        ADD_FAILURE() << "no built-in named " << name;
        return presets.getBuiltIns().front().parameters;
    }
};

// Settings that differ from the defaults in some fields of every kind.
ParameterState someSettings()
{
    ParameterState s;
    s.width = 0.7f;
    s.fadeOutSec = 2.5f;
    s.hiCut = true;
    s.finalCharacter = lathewise::FinalCharacter::SoftClip;
    // Band 5 is off by default, so switching it on changes every kind of band field.
    s.eq[5] = {true, 15000.0f, -3.0f, 2.0f, static_cast<int> (lathewise::EqFilterType::LowPass)};
    s.targetLufs = -9.5f;
    s.normalizeGainDb = -1.25f;
    s.normalizeActive = true;
    return s;
}
} // namespace

TEST_F (PresetManagerTest, ConstructorCreatesTheFolderAndListsBuiltInsInDisplayOrder)
{
    EXPECT_TRUE (presetsDir.isDirectory());
    EXPECT_EQ (presets.getPresetsDir(), presetsDir);

    const auto names = presets.getPresetNames();
    // Fatal, because the checks below index up to 42. The layout is one neutral entry, nine
    // general ones at 1 to 9 and 33 genre entries at 10 to 42.
    ASSERT_EQ (names.size(), 43);
    EXPECT_EQ (names[0], "Neutral / Manual");
    EXPECT_EQ (names[1], "Humanize / Natural");
    EXPECT_EQ (names[9], "Podcast/Mix Cleanup");
    EXPECT_EQ (names[10], "GENRE / Hip-Hop + Sub-Bass");
    EXPECT_EQ (names[42], "GENRE / K-Pop J-Pop - Gloss");
    for (int i = 1; i < names.size(); ++i)
        EXPECT_EQ (names[i].startsWith ("GENRE /"), i >= 10) << names[i];

    // Within each group the list order is kept: compare with the positions in the built-in list.
    const auto& builtIns = presets.getBuiltIns();
    // A name missing from the built-in list gives -1, which can never be greater than its
    // predecessor's position and so fails the order check below.
    auto position = [&] (const juce::String& name)
    {
        for (size_t i = 0; i < builtIns.size(); ++i)
            if (builtIns[i].name == name)
                return static_cast<int> (i);
        return -1;
    };
    // Starts at 2 because the neutral entry is fixed at the front, wherever it stands in the list.
    // Index 10 is left out since entries 9 and 10 belong to different groups and their list
    // positions say nothing about each other.
    for (int i = 2; i < names.size(); ++i)
    {
        if (i != 10)
        {
            EXPECT_GT (position (names[i]), position (names[i - 1])) << names[i];
        }
    }
}

TEST_F (PresetManagerTest, DefaultFolderLiesUnderTheUserApplicationDataFolder)
{
    lathewise::test::TempFolder home;
    const lathewise::test::ScopedHome scopedHome (home.get());

    // Has to come after the home folder is switched, because the constructor works out the default
    // folder and creates it.
    const PresetManager defaultStore;
    const auto expected = home.file (".config/Application Support/Vantorel/Lathewise/Presets");
    EXPECT_EQ (defaultStore.getPresetsDir(), expected);
    EXPECT_EQ (PresetManager::getDefaultPresetsDir(), expected);
    EXPECT_TRUE (expected.isDirectory());
}

TEST_F (PresetManagerTest, UserFilesFollowTheBuiltInsAndOtherEntriesAreIgnored)
{
    // Of these four entries only the two .json files count: the text file has the wrong extension,
    // and Folder.json is a directory, whose contents are not searched either. That makes 43 + 2 =
    // 45 names.
    writeUserFile ("My Song.json", "{}");
    writeUserFile ("notes.txt", "{}");
    writeUserFile ("Stereo Repair.json", "{}"); // a built-in's name is listed twice
    ASSERT_TRUE (presetsDir.getChildFile ("Folder.json").createDirectory());
    ASSERT_TRUE (presetsDir.getChildFile ("Folder.json/Inner.json").replaceWithText ("{}"));

    const auto names = presets.getPresetNames();
    ASSERT_EQ (names.size(), 45);
    juce::StringArray users (names.begin() + 43, 2);
    // Sorted first, as the order in which a directory returns its files is not fixed.
    users.sort (false);
    EXPECT_EQ (users[0], "My Song");
    EXPECT_EQ (users[1], "Stereo Repair");
    // indexOf() finds the first match, so this is the built-in entry; the user file of the same
    // name comes after all built-ins.
    EXPECT_EQ (names.indexOf ("Stereo Repair"), 8);

    // A folder that has gone lists the built-ins only.
    ASSERT_TRUE (presetsDir.deleteRecursively());
    EXPECT_EQ (presets.getPresetNames().size(), 43);
}

TEST_F (PresetManagerTest, LoadingKeepsThePerSongFieldsAndTakesEverythingElse)
{
    auto state = scrambledSettings(); // masteredPath and loopEnabled on, measurements set
    ASSERT_TRUE (presets.loadPreset ("GENRE / EDM + Loud", state));

    // The expected record is the built-in with the song's own fields put back: the two switches
    // and the measurements come from the state before loading.
    auto expected = builtIn ("GENRE / EDM + Loud");
    expected.masteredPath = true;
    expected.loopEnabled = true;
    expected.songMeasurements = scrambledSettings().songMeasurements;
    EXPECT_EQ (settingsDifferences (state, expected), "");
    EXPECT_EQ (state.targetLufs, -11.0f);
    EXPECT_EQ (state.ceilingDb, -1.0f);
}

TEST_F (PresetManagerTest, NamesMatchExactlyAndUnknownNamesChangeNothing)
{
    const auto before = scrambledSettings();
    // Wrong case, a trailing space and an unknown name: no case folding or trimming is done.
    for (const char* name : {"genre / edm + loud", "GENRE / EDM + Loud ", "No Such Preset"})
    {
        auto state = before;
        EXPECT_FALSE (presets.loadPreset (name, state)) << name;
        EXPECT_EQ (settingsDifferences (state, before), "") << name;
        // The description does not depend on a file being there: a name that is not a built-in
        // gets the user preset text.
        EXPECT_EQ (presets.getPresetDescription (name), PresetManager::kUserPresetDescription) << name;
    }
}

TEST_F (PresetManagerTest, UserFileContents)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool loads;
        void (*expect) (ParameterState&); // applied to the defaults when the file loads
    };
    // A file may hold the settings directly or wrap them under "parameters". Once that key is
    // present it must be an object; a number or array there refuses the file instead of falling
    // back to reading the root as settings.
    const Case cases[] = {
        {"bare settings object", R"({"width": 0.7})", true, [] (ParameterState& s) { s.width = 0.7f; }},
        {"preset object", R"({"version": 2, "name": "x", "parameters": {"mud": 0.25, "hiCut": true}})", true,
         [] (ParameterState& s)
         {
             s.mud = 0.25f;
             s.hiCut = true;
         }},
        {"empty object", "{}", true, [] (ParameterState&) {}},
        {"array", "[1, 2, 3]", false, nullptr},
        {"not JSON", "width = 0.7", false, nullptr},
        {"empty file", "", false, nullptr},
        {"parameters not an object", R"({"parameters": 5})", false, nullptr},
        {"parameters an array", R"({"parameters": [{"width": 0.7}]})", false, nullptr},
    };
    for (const auto& c : cases)
    {
        writeUserFile (juce::String (c.name) + ".json", c.text);
        const auto before = scrambledSettings();
        auto state = before;
        EXPECT_EQ (presets.loadPreset (c.name, state), c.loads) << c.name;

        auto expected = before;
        if (c.loads)
        {
            // Keys the file leaves out end up at their defaults, not at the values held before
            // loading; only the song's own fields survive. A refused file leaves the whole state
            // as it was.
            expected = ParameterState();
            c.expect (expected);
            expected.masteredPath = before.masteredPath;
            expected.loopEnabled = before.loopEnabled;
            expected.songMeasurements = before.songMeasurements;
        }
        EXPECT_EQ (settingsDifferences (state, expected), "") << c.name;
    }
}

TEST_F (PresetManagerTest, SaveWritesOneLineAndLoadsBack)
{
    const auto saved = someSettings();
    // The first save holds different settings, so anything left over from it would show in the
    // checks that follow.
    ASSERT_TRUE (presets.saveUserPreset ("Late Night Mix", scrambledSettings()));
    ASSERT_TRUE (presets.saveUserPreset ("Late Night Mix", saved)); // replaces the first

    const auto file = presetsDir.getChildFile ("Late Night Mix.json");
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));

    const auto root = juce::JSON::parse (text);
    const auto& properties = root.getDynamicObject()->getProperties();
    ASSERT_EQ (properties.size(), 3);
    EXPECT_EQ (properties.getName (0).toString(), "version");
    EXPECT_EQ (properties.getName (1).toString(), "name");
    EXPECT_EQ (properties.getName (2).toString(), "parameters");
    EXPECT_EQ (static_cast<int> (root["version"]), 2);
    EXPECT_EQ (root["name"].toString(), "Late Night Mix");
    // Comparing the serialised text covers the order of the keys as well as their values.
    EXPECT_EQ (juce::JSON::toString (root["parameters"], true), juce::JSON::toString (saved.toVar(), true));

    EXPECT_TRUE (presets.getPresetNames().contains ("Late Night Mix"));
    EXPECT_EQ (presets.getPresetDescription ("Late Night Mix"), PresetManager::kUserPresetDescription);

    auto state = scrambledSettings();
    ASSERT_TRUE (presets.loadPreset ("Late Night Mix", state));
    auto expected = saved;
    // These come from the state being loaded into, although the saved file has its own values for
    // both switches.
    expected.masteredPath = true;
    expected.loopEnabled = true;
    expected.songMeasurements = scrambledSettings().songMeasurements;
    EXPECT_EQ (settingsDifferences (state, expected), "");
}

TEST_F (PresetManagerTest, SavingUnderABuiltInNameDoesNotShadowIt)
{
    ASSERT_TRUE (presets.saveUserPreset ("Stereo Repair", someSettings()));
    EXPECT_TRUE (presetsDir.getChildFile ("Stereo Repair.json").existsAsFile());

    // A default state is enough here: its per-song fields match those of the built-in, so the
    // result can be compared with the built-in as a whole.
    ParameterState state;
    ASSERT_TRUE (presets.loadPreset ("Stereo Repair", state));
    EXPECT_EQ (settingsDifferences (state, builtIn ("Stereo Repair")), "");
    EXPECT_EQ (presets.getPresetDescription ("Stereo Repair"),
               "Centers low bass and reins in phasey high-frequency width.");
}

TEST_F (PresetManagerTest, PlainFileNamesAreAcceptedAsTheyAre)
{
    // Saving goes through a hidden sibling "." + name + "_temp" + 8 hex digits + ".json", so the
    // longest name that can be saved is 255 - 19 = 236 bytes.
    const juce::String longestSaved = juce::String::repeatedString ("a", 236);
    // Odd but plain names: "x.json" is stored as "x.json.json" and only the last extension is
    // removed again for the list. "..." is an ordinary name, unlike "." and "..", and a tilde
    // matters only at the start.
    const juce::String names[] = {"My.Song", "x.json", " spaced ", "Track ~1", "...", "Ünïcødé Mix", longestSaved};
    for (const auto& name : names)
    {
        ASSERT_TRUE (presets.saveUserPreset (name, someSettings())) << name;
        EXPECT_TRUE (presetsDir.getChildFile (name + ".json").existsAsFile()) << name;
        EXPECT_TRUE (presets.getPresetNames().contains (name)) << name;
        ParameterState state;
        EXPECT_TRUE (presets.loadPreset (name, state)) << name;
        EXPECT_EQ (state.width, 0.7f) << name;
    }

    // A longer name is still a file name (250 + ".json" = 255 bytes): such a file loads.
    const auto longest = juce::String::repeatedString ("b", 250);
    // Written by the helper because the store could not save it: the temporary sibling would need
    // 250 + 19 = 269 bytes, above the limit of 255.
    writeUserFile (longest + ".json", R"({"width": 0.6})");
    ParameterState state;
    EXPECT_TRUE (presets.loadPreset (longest, state));
    EXPECT_EQ (state.width, 0.6f);
}

TEST_F (PresetManagerTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    // Targets the refused names could reach if they were taken as paths.
    ASSERT_TRUE (temp.file ("outside.json").replaceWithText (R"({"width": 0.9})"));
    ASSERT_TRUE (presetsDir.getChildFile ("sub").createDirectory());
    ASSERT_TRUE (presetsDir.getChildFile ("sub/inner.json").replaceWithText (R"({"width": 0.9})"));

    struct Case
    {
        const char* why;
        juce::String name;
    };
    // "sub/../outside" would end up inside the presets folder again and is refused all the same,
    // because it contains separators. The backslash is refused even where the system treats it as
    // an ordinary character. 251 characters plus ".json" make 256 bytes, one more than a file name
    // can have.
    const Case cases[] = {
        {"empty", ""},
        {"current folder", "."},
        {"parent step", ".."},
        {"parent step and separator", "../outside"},
        {"separator", "sub/inner"},
        {"climbing back in", "sub/../outside"},
        {"backslash separator", "..\\outside"},
        {"absolute path", temp.file ("outside").getFullPathName()},
        {"home folder", "~"},
        {"home-relative", "~/outside"},
        {"another user's home", "~root"},
        {"too long for a file name", juce::String::repeatedString ("a", 251)},
    };

    const auto before = scrambledSettings();
    for (const auto& c : cases)
    {
        // Each name is tried both ways, since saving and loading must each refuse it. The files
        // prepared above hold readable settings, so a name followed as a path would load with
        // success and fail the check below.
        EXPECT_FALSE (presets.saveUserPreset (c.name, someSettings())) << c.why;
        auto state = before;
        EXPECT_FALSE (presets.loadPreset (c.name, state)) << c.why;
        EXPECT_EQ (settingsDifferences (state, before), "") << c.why;
    }

    // Nothing was written: the presets folder holds only the sub-folder, and its parent only what we put there.
    EXPECT_EQ (presetsDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    // The two entries are the presets folder and outside.json.
    EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
    // Counting files would not reveal an overwrite, so the content is compared too.
    EXPECT_EQ (temp.file ("outside.json").loadFileAsString(), R"({"width": 0.9})");
}
