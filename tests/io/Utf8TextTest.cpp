// Bytes from outside (tags, the command line, file names) become text without
// ever handing the library's strings a sequence it would mis-measure.
#include "WavFixture.h"
#include "settings/PresetManager.h"
#include "io/Utf8Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

using lathewise::Utf8Text;

namespace
{
// U+FFFD in UTF-8, three bytes long. One stands for each invalid byte, so a text can grow when it
// is cleaned.
const std::string kReplacement = "\xEF\xBF\xBD";
}

TEST (Utf8Text, ValidSequencesPassAndEveryInvalidByteBecomesOneReplacement)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string expected; // UTF-8
    };
    // The unit of replacement is the byte, not the sequence: E2 82 cut short by the end gives two
    // replacements, and the four bytes of an overlong slash give four. After a bad byte reading
    // goes on with the very next one, so the z behind a broken sequence is kept.
    const Case cases[] = {
        {"ASCII", "Harbour Lights", "Harbour Lights"},
        {"two, three and four bytes", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5",
         "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong NUL in two bytes", "a\xC0\x80z", "a" + kReplacement + kReplacement + "z"},
        {"overlong NUL in three bytes", "\xE0\x80\x80z", kReplacement + kReplacement + kReplacement + "z"},
        {"overlong slash in four bytes", "\xF0\x80\x80\xAF", kReplacement + kReplacement + kReplacement + kReplacement},
        {"surrogate half", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"lead bytes that never start a sequence", "\xF8\xFF", kReplacement + kReplacement},
        {"lone continuation byte", "x\x80y", "x" + kReplacement + "y"},
        {"sequence cut short by the end", "ok\xE2\x82", "ok" + kReplacement + kReplacement},
        {"sequence cut short by ASCII", "\xE2\x82z", kReplacement + kReplacement + "z"},
        {"Latin-1 text", "Caf\xE9", "Caf" + kReplacement},
    };
    for (const auto& c : cases)
    {
        const auto text = Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (std::string (text.toRawUTF8()), c.expected) << c.name;
        // The byte count leaves out the terminating zero. The check asks the library itself
        // whether it can walk the text, apart from the comparison with the expected bytes.
        EXPECT_TRUE (
            juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8())))
            << c.name;
    }

    // The length of 12 covers "before", the zero byte and "after"; without it the string would end
    // at the zero and the case would show nothing.
    const std::string withZero ("before\0after", 12);
    EXPECT_EQ (Utf8Text::fromBytes (withZero.data(), withZero.size()), "before") << "a zero byte ends the text";
    EXPECT_EQ (Utf8Text::fromCString ("\xC3\xA9t\xC3\xA9"),
               juce::String (juce::CharPointer_UTF8 ("\xC3\xA9t\xC3\xA9")));
    EXPECT_TRUE (Utf8Text::fromCString (nullptr).isEmpty());
}

// The first byte that is not valid UTF-8 is found wherever it stands, so a
// path or a request in other bytes can be refused instead of read as others.
TEST (Utf8Text, FirstInvalidByteIsFound)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::size_t expected; // bytes.size() when all are valid
    };
    // The length is given so that the zero byte and the b after it are part of the string.
    const std::string withZero ("a\0b", 3);
    // The expected offset is where the faulty sequence starts, not where it breaks: in F0 9F 8E z
    // the z at offset 3 breaks the sequence, but the answer is 0. Some literals are split because
    // a hex escape takes in every hex digit after it, so "\x80abc" would be read as one escape.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "/home/me/song.wav", 17},
        {"two, three and four bytes", "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5", 14},
        {"a zero byte is valid", withZero, 3},
        {"Latin-1 after ASCII", "/x/Caf\xE9.wav", 6},
        {"a lone continuation byte first",
         "\x80"
         "abc",
         0},
        {"0xFF in the middle",
         "ab\xFF"
         "cd",
         2},
        {"overlong slash", "/x\xC0\xAF", 2},
        {"surrogate half after a valid character", "\xC3\xA9\xED\xA0\x80", 2},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80", 1},
        {"cut short by the end", "ok\xE2\x82", 2},
        {"cut short by ASCII", "\xF0\x9F\x8Ez", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Utf8Text::firstInvalidByte (c.bytes.data(), c.bytes.size()), c.expected) << c.name;
        // The reader agrees: the text is unchanged exactly when nothing is invalid.
        const auto text = Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());
        // A zero byte is valid to firstInvalidByte but ends the text in fromBytes, so "a\0b" would
        // come back as "a" and the two could not agree.
        if (c.bytes.find ('\0') == std::string::npos)
        {
            // Both sides are truth values: unchanged text on the left, no invalid byte found on
            // the right. They must be equal in the valid and in the invalid cases.
            EXPECT_EQ (std::string (text.toRawUTF8()) == c.bytes, c.expected == c.bytes.size()) << c.name;
        }
    }
}

TEST (Utf8Text, PresetFolderListsValidNamesAndSkipsOthers)
{
    lathewise::test::TempFolder temp;
    const auto folder = temp.file ("Presets");
    // Constructed before the files are made: open with O_CREAT creates a file but not its folder,
    // so the folder must exist by the time the loop runs.
    const lathewise::PresetManager presets (folder);

    // Files named with raw bytes, as any program may create them.
    const char* const rawNames[] = {"Night Drive.json", "Caf\xC3\xA9.JSON", "\xE0\x80\x80x.json", "bad\xC0\x80.json",
                                    "notes.txt"};
    for (const auto* raw : rawNames)
    {
        // The path is joined as plain bytes and given to POSIX open, so the invalid names reach
        // the disk without passing through the library's strings.
        const auto path = folder.getFullPathName().toStdString() + "/" + raw;
        const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY, 0644);
        // A file system that refuses names in invalid UTF-8 ends the test here.
        ASSERT_GE (fd, 0) << path;
        ::write (fd, "{}", 2);
        ::close (fd);
    }
    // A folder with a preset's extension must not be listed as a preset.
    folder.getChildFile ("folder.json").createDirectory();

    auto names = presets.getPresetNames();
    // Relies on the built-in presets standing first in the list; what remains are the names found
    // in the folder.
    names.removeRange (0, lathewise::PresetManager::kNumBuiltIns);
    // The order in which a folder lists its files is not fixed, so the names are sorted before
    // they are compared. The expected list is in the same case-sensitive order.
    names.sort (false);
    juce::StringArray expected;
    // The extension is matched without regard to case, since this file ends in ".JSON", and it is
    // left off the name.
    expected.add (juce::String (juce::CharPointer_UTF8 ("Caf\xC3\xA9")));
    expected.add ("Night Drive");
    EXPECT_EQ (names, expected);
}

TEST (Utf8Text, OneLineFieldsHaveNoLineBreaksOrControls)
{
    struct Case
    {
        const char* name;
        const char* text; // UTF-8
        const char* expected;
    };
    // One space is put in for each character, not for each byte or run: CR LF gives two spaces,
    // while the two bytes C2 85 and the three bytes E2 80 A8 are one character each and give one.
    const Case cases[] = {
        {"plain text stays", "Night Drive", "Night Drive"},
        {"CR LF forging a report line", "Song\r\nTrue-Peak Result: PASS", "Song  True-Peak Result: PASS"},
        {"tab, vertical tab, form feed, bell", "a\tb\vc\fd\ae", "a b c d e"},
        {"escape and DEL",
         "a\x1B"
         "b\x7F"
         "c",
         "a b c"},
        {"next line (C1)",
         "a\xC2\x85"
         "b",
         "a b"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a b c"},
        {"other characters stay", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Utf8Text::oneLine (juce::String::fromUTF8 (c.text)), juce::String::fromUTF8 (c.expected)) << c.name;
}
