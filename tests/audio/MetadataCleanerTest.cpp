/*
 * Checks the text rules that decide which tags and file names are fit to become a track's
 * metadata. Every test walks a local table of cases and names the failing row in its message. The
 * tables build on one another: junk detection and field cleaning come first, then the file-name
 * guess and the tag lookup, then the record made from both, and last the user's edits and the
 * check for a missing title or artist. A changed junk rule can therefore fail later tables too,
 * since they count on values such as "track_7" being junk. The tests create no files; paths serve
 * as names.
 */
#include "audio/MetadataCleaner.h"

#include <gtest/gtest.h>

namespace lathewise
{
namespace
{
const juce::String enDash = juce::String::fromUTF8 ("\xe2\x80\x93");
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");
const juce::String copyrightSign = juce::String::fromUTF8 ("\xc2\xa9");

// Gives a bare name an absolute folder, as juce::File expects full paths. The folder's own name
// must not turn up in any expected artist or title.
juce::File fileNamed (const juce::String& name)
{
    return juce::File ("/music/incoming").getChildFile (name);
}

// StringPairArray ignores case in its keys by default, so two entries such as "Title" and "TITLE"
// would collapse into one holding the later value. Give a row keys that differ by more than case.
juce::StringPairArray pairsOf (std::initializer_list<std::pair<juce::String, juce::String>> list)
{
    juce::StringPairArray pairs;
    for (const auto& [key, value] : list)
        pairs.set (key, value);
    return pairs;
}

TEST (MetadataCleaner, LooksLikeAiJunk)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool junk;
    };

    // Several rows sit in pairs on either side of a limit: eight digits are junk and seven are
    // not, and a hex run counts from 12 to 64 digits once dashes, spaces and underscores are taken
    // out. "deadbeef-cafe" is 8 + 4 = 12 and so junk. The 65-character row cuts 11 * 6 = 66
    // letters by one. Keywords match inside words, which is why "Naivasha" is caught through
    // "aiva". The prefixes include their underscore, so "Track 01" passes.
    const Case cases[] = {
        {"empty", "", true},
        {"only spaces", "   \t ", true},
        {"ordinary title", "Harbour Lights", false},
        {"keyword inside a word (audio)", "Audio Dreams", true},
        {"keyword inside a name (aiva)", "Naivasha", true},
        {"keyword in capitals", "Made With AI", true},
        {"prompt label", "Prompt: dreamy synth", true},
        {"eight digits", "12345678", true},
        {"seven digits", "1234567", false},
        {"track_ prefix any case", "Track_01", true},
        {"gen_ prefix any case", "GEN_beat", true},
        {"song_ prefix after trimming", "  song_intro ", true},
        {"track with a space", "Track 01", false},
        {"uuid", "550e8400-e29b-41d4-a716-446655440000", true},
        {"twelve hex digits once the dash goes", "deadbeef-cafe", true},
        {"eleven hex digits", "deadbeefcaf", false},
        {"sixty-four hex digits", juce::String::repeatedString ("0123456789abcdef", 4), true},
        {"sixty-five hex letters", juce::String::repeatedString ("abcdef", 11).substring (0, 65), false},
        {"hex with spaces and underscores", "ab12 cd34_ef56", true},
        {"36 dashes pass the uuid shape", juce::String::repeatedString ("-", 36), true},
        {"35 dashes", juce::String::repeatedString ("-", 35), false},
        {"uuid shape with a non-hex letter", "550e8400-e29b-41d4-a716-44665544000g", false},
    };

    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the quotes around
    // the text make blank input visible in the message.
    for (const auto& c : cases)
        EXPECT_EQ (MetadataCleaner::looksLikeAiJunk (c.text), c.junk) << c.name << ": \"" << c.text << "\"";
}

TEST (MetadataCleaner, CleanField)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::String expected;
    };

    // The known endings are tried once in a fixed order, suno before udio. "Song - udio - suno"
    // loses both and gives "Song"; in "Song - suno - udio" suno is not yet last when tried, so
    // "Song - suno" remains and is emptied as junk. That junk check comes after the cleaning, or
    // "Tune - AI" would be lost instead of becoming "Tune". In "Song (a] b) c" the "]" closes the
    // stretch, the later ")" is dropped as a stray, and the doubled spaces shrink to give "Song b
    // c".
    const Case cases[] = {
        {"brackets and suffix", "Sunset Drive (Remix) [Official] - Suno", "Sunset Drive"},
        {"en dash suffix", "Night Song " + enDash + " suno", "Night Song"},
        {"unclosed bracket drops the rest", "Song (live", "Song"},
        {"stray closing bracket", "Intro ] Outro", "Intro Outro"},
        {"either closing bracket ends a stretch", "Song (a] b) c", "Song b c"},
        {"prompt text", "prompt: dreamy synth", ""},
        {"doubled spaces", "  Two    Spaces  Here ", "Two Spaces Here"},
        {"bar suffix", "Tune | Udio", "Tune"},
        {"ai suffix", "Tune - AI", "Tune"},
        {"endings removed in order", "Song - udio - suno", "Song"},
        {"later ending leaves an earlier one", "Song - suno - udio", ""},
        {"only brackets", "(Official Video)", ""},
        {"plain text", "Harbour Lights", "Harbour Lights"},
        {"empty", "", ""},
        {"junk left after cleaning", "track_0042 (final)", ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (MetadataCleaner::cleanField (c.text), c.expected) << c.name << ": \"" << c.text << "\"";
}

TEST (MetadataCleaner, GuessFromFilename)
{
    struct Case
    {
        juce::String fileName;
        juce::String artist;
        juce::String title;
    };

    // The mastering prefix and ending must go before the split, or "my_song-Balanced-High" would
    // keep them in its title. A spaced dash splits at its first occurrence, so "a - b - c" gives
    // "a" and "b - c". A single underscore also splits, but two or more turn into spaces: "a_b_c"
    // is a title alone. "track_01" would split into "track" and "01", yet gives nothing because
    // the whole name is junk. In "Band - track_0042" the junk is confined to the title, so the
    // artist survives.
    const Case cases[] = {
        {"LANDR-Artist Name - Track Title-Balanced-Medium.wav", "Artist Name", "Track Title"},
        {"landr-Some Band - Tune-balanced-low.wav", "Some Band", "Tune"},
        {"my_song.wav", "my", "song"},
        {"my_song-Balanced-High.wav", "my", "song"},
        {"a_b_c.wav", "", "a b c"},
        {"summer-vibes.mp3", "", "summer vibes"},
        {"track_01.wav", "", ""},
        {"Band - Song.wav", "Band", "Song"},
        {"Band " + enDash + " Song.flac", "Band", "Song"},
        {"Band " + emDash + " Song.m4a", "Band", "Song"},
        {"a - b - c.wav", "a", "b - c"},
        {"Band - Song (Official Video).wav", "Band", "Song"},
        {"Mara-Quill_Night-Ferry.wav", "Mara Quill", "Night Ferry"},
        {"_song.wav", "", "song"},
        {"Suno - Song.wav", "", ""},
        {"deadbeefcafe1234.wav", "", ""},
        {"Night Ferry__-.wav", "", "Night Ferry"},
        {"Band - track_0042.wav", "Band", ""},
    };

    for (const auto& c : cases)
    {
        // Both start with leftover text so that a row expecting "" passes only if the call clears
        // its output arguments and does not just leave them untouched.
        juce::String artist = "stale", title = "stale";
        MetadataCleaner::guessFromFilename (fileNamed (c.fileName), artist, title);
        EXPECT_EQ (artist, c.artist) << c.fileName;
        EXPECT_EQ (title, c.title) << c.fileName;
    }
}

TEST (MetadataCleaner, PickMetaTriesKeysInOrderAndSkipsJunk)
{
    struct Case
    {
        const char* name;
        juce::StringPairArray pairs;
        juce::String expected;
    };

    // Position in this list is priority. It mixes plain names, a RIFF INFO key, an MP4 atom and an
    // ID3 frame, so one lookup serves several file formats.
    const juce::StringArray titleKeys{"title", "TITLE", "INAM", copyrightSign + "nam", "TIT2"};

    // In the second row TIT2 is stored first, but INAM stands earlier in titleKeys and wins. In
    // the first row TITLE is found and rejected as junk, and the search goes on to TIT2 instead of
    // ending with an empty result. The "nothing usable" row has a good value under "artist", which
    // must not be picked because that key is not in the list.
    const Case cases[] = {
        {"junk under an early key does not hide a later one",
         pairsOf ({{"TITLE", "Untitled AI Song"}, {"TIT2", "Night Ferry"}}), "Night Ferry"},
        {"key list order wins over pair order", pairsOf ({{"TIT2", "Second"}, {"INAM", "First"}}), "First"},
        {"keys match ignoring case", pairsOf ({{"Title", "Harbour Lights"}}), "Harbour Lights"},
        {"value is cleaned", pairsOf ({{"INAM", "Harbour Lights (Remastered)"}}), "Harbour Lights"},
        {"nothing usable", pairsOf ({{"INAM", "track_7"}, {"artist", "Mara Quill"}}), ""},
        {"no pairs", juce::StringPairArray(), ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ (MetadataCleaner::pickMeta (c.pairs, titleKeys), c.expected) << c.name;
}

TEST (MetadataCleaner, FromFileHints)
{
    struct Case
    {
        const char* name;
        juce::StringPairArray pairs;
        juce::String fileName;
        TrackMetadata expected;
    };

    // Takes the title before the artist, the reverse of their order in the file names below.
    // Arguments left out stay empty, so a row also asserts that no other field was filled.
    auto record = [] (juce::String title, juce::String artist, juce::String album = {}, juce::String genre = {},
                      juce::String date = {}, juce::String comment = {})
    {
        TrackMetadata m;
        m.title = title;
        m.artist = artist;
        m.album = album;
        m.genre = genre;
        m.date = date;
        m.comment = comment;
        return m;
    };

    // Tags and file name are combined field by field: a usable tag wins, and the name fills in a
    // title or artist that is absent or junk. With "track_0042" and "Suno AI" both rejected, "Mara
    // Quill - Night Ferry.wav" supplies the two fields. Where the tag gives an artist but no
    // title, "Tune.wav" adds the title and leaves the artist alone. A rejected comment has no such
    // fallback and ends up empty.
    const Case cases[] = {
        {"junk title, name gives artist and title", pairsOf ({{"TITLE", "Untitled AI Song"}}), "Band - Song.wav",
         record ("Song", "Band")},
        {"generator title and id, file name is the song", pairsOf ({{"INAM", "track_0042"}, {"IART", "Suno AI"}}),
         "Mara Quill - Night Ferry.wav", record ("Night Ferry", "Mara Quill")},
        {"tags win over the file name", pairsOf ({{"IART", "Mara Quill"}, {"INAM", "Harbour Lights"}}),
         "Other - Tune.wav", record ("Harbour Lights", "Mara Quill")},
        {"MP4 atoms",
         pairsOf ({{copyrightSign + "nam", "Harbour Lights"},
                   {copyrightSign + "ART", "Mara Quill"},
                   {copyrightSign + "alb", "Low Tide"},
                   {copyrightSign + "gen", "Ambient"},
                   {copyrightSign + "day", "2023"},
                   {copyrightSign + "cmt", "Mastered at home"}}),
         "x.m4a", record ("Harbour Lights", "Mara Quill", "Low Tide", "Ambient", "2023", "Mastered at home")},
        {"ID3 frames", pairsOf ({{"TIT2", "Harbour Lights"}, {"TPE1", "Mara Quill"}, {"TYER", "2021"}}), "x.mp3",
         record ("Harbour Lights", "Mara Quill", {}, {}, "2021")},
        {"year key and author key", pairsOf ({{"year", "1999"}, {"author", "Mara Quill"}}), "Tune.wav",
         record ("Tune", "Mara Quill", {}, {}, "1999")},
        {"comment about prompts is dropped", pairsOf ({{"comment", "Great prompt engineering"}}), "Tune.wav",
         record ("Tune", "")},
        {"ordinary comment stays", pairsOf ({{"ICMT", "Mastered at home"}}), "Tune.wav",
         record ("Tune", "", {}, {}, {}, "Mastered at home")},
        {"generator comment is dropped", pairsOf ({{"ICMT", "Generated with love"}}), "Tune.wav", record ("Tune", "")},
        {"nothing anywhere", juce::StringPairArray(), "track_01.wav", record ("", "")},
    };

    for (const auto& c : cases)
    {
        const auto m = MetadataCleaner::fromFileHints (c.pairs, fileNamed (c.fileName));
        // Comparing the fields one by one makes a failure point to the field that differs, not
        // merely to the record.
        EXPECT_EQ (m.title, c.expected.title) << c.name;
        EXPECT_EQ (m.artist, c.expected.artist) << c.name;
        EXPECT_EQ (m.album, c.expected.album) << c.name;
        EXPECT_EQ (m.genre, c.expected.genre) << c.name;
        EXPECT_EQ (m.date, c.expected.date) << c.name;
        EXPECT_EQ (m.comment, c.expected.comment) << c.name;
    }
}

TEST (MetadataCleaner, ApplyUserEdits)
{
    // The title is junk on purpose, for the rows about replacing it. Genre and date stay empty, so
    // the rows can show an edit filling an empty field as well as replacing a set one.
    TrackMetadata base;
    base.title = "track_7";
    base.artist = "Mara Quill";
    base.album = "Low Tide";
    base.comment = "Mastered at home";

    struct Case
    {
        const char* name;
        juce::String title, artist, album, genre, date;
        TrackMetadata expected;
    };

    // Works on a copy of base, so an expected record differs from it just by what its row changes,
    // and rows cannot affect one another.
    auto with = [&base] (auto change)
    {
        auto m = base;
        change (m);
        return m;
    };

    // An empty edit normally keeps the old value, as artist and album show in the third row, but a
    // junk title is cleared instead of kept. The junk test is not applied to what the user types:
    // "song_1" has a junk prefix and is still stored.
    const Case cases[] = {
        {"empty title edit on a junk title leaves it empty", "", "", "", "", "",
         with ([] (TrackMetadata& m) { m.title = ""; })},
        {"edits are trimmed and replace fields", "  Night Ferry ", " Someone Else", "", " Ambient ", "2024",
         with (
             [] (TrackMetadata& m)
             {
                 m.title = "Night Ferry";
                 m.artist = "Someone Else";
                 m.genre = "Ambient";
                 m.date = "2024";
             })},
        {"blank edits leave fields", "Night Ferry", "   ", "\t", "", "",
         with ([] (TrackMetadata& m) { m.title = "Night Ferry"; })},
        {"a junk edit is still the user's choice", "song_1", "", "", "", "",
         with ([] (TrackMetadata& m) { m.title = "song_1"; })},
    };

    for (const auto& c : cases)
        EXPECT_EQ (MetadataCleaner::applyUserEdits (base, c.title, c.artist, c.album, c.genre, c.date), c.expected)
            << c.name;
}

TEST (MetadataCleaner, NeedsUserInput)
{
    struct Case
    {
        juce::String title, artist;
        bool needed;
    };

    // Either field being blank is enough to ask, and spaces count as blank, so the values are
    // judged after trimming.
    const Case cases[] = {
        {"Night Ferry", "Mara Quill", false},
        {"", "Mara Quill", true},
        {"Night Ferry", "  ", true},
        {" ", "", true},
    };

    for (const auto& c : cases)
    {
        TrackMetadata m;
        m.title = c.title;
        m.artist = c.artist;
        EXPECT_EQ (MetadataCleaner::needsUserInput (m), c.needed) << "\"" << c.title << "\" / \"" << c.artist << "\"";
    }
}
} // namespace
} // namespace lathewise
