// Hidden temporary names beside a target always fit the file system's limit,
// so any target whose own name fits can be written through one.
#include "WavFixture.h"
#include "io/HiddenTemporaryFile.h"
#include "io/TextFileWriter.h"

#include <gtest/gtest.h>

using lathewise::HiddenTemporaryFile;
using lathewise::test::TempFolder;

TEST (HiddenTemporaryFile, NamesFitAndTargetsOfEveryLegalLengthCanBeWritten)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        juce::String fileName;
    };
    // Lengths count UTF-8 bytes, not characters: 125 two-byte letters plus ".wav" make 254, and 62
    // four-byte characters plus ".json" make 253. At 255 bytes the name has no room for even a
    // leading dot, so a hidden name cannot simply be the target's name with something added.
    const Case cases[] = {
        {"a short name", "master.wav"},
        {"255 ASCII bytes", juce::String::repeatedString ("a", 251) + ".wav"},
        {"255 bytes with a report's double extension", juce::String::repeatedString ("b", 247) + ".wav.txt"},
        {"254 bytes of two-byte letters",
         juce::String::repeatedString (juce::String::fromUTF8 ("\xC3\xA9"), 125) + ".wav"},
        {"four-byte characters",
         juce::String::repeatedString (juce::String::fromUTF8 ("\xF0\x9F\x8E\xB5"), 62) + ".json"},
        {"an extension of 250 bytes", "x." + juce::String::repeatedString ("e", 250)},
        {"no extension", juce::String::repeatedString ("c", 255)},
    };
    for (const auto& c : cases)
    {
        const auto target = temp.file (c.fileName);
        ASSERT_TRUE (HiddenTemporaryFile::nameFits (target)) << c.name;
        const auto hidden = HiddenTemporaryFile::beside (target);
        EXPECT_TRUE (hidden.getFileName().startsWithChar ('.')) << c.name;
        EXPECT_LE (hidden.getFileName().getNumBytesAsUTF8(), 255u) << c.name;
        EXPECT_EQ (hidden.getParentDirectory(), target.getParentDirectory()) << c.name;
        // Shortening could cut a multi-byte character in two, so the hidden name must come through
        // a trip over its own UTF-8 bytes unchanged.
        EXPECT_TRUE (juce::String::fromUTF8 (hidden.getFileName().toRawUTF8()) == hidden.getFileName()) << c.name;

        ASSERT_TRUE (lathewise::TextFileWriter::replaceWithText (target, "kept", nullptr)) << c.name;
        EXPECT_EQ (target.loadFileAsString(), "kept") << c.name;
        // Hidden names start with a dot, so this pattern counts any temporary file the write has
        // left behind.
        EXPECT_EQ (temp.get().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << c.name;
        target.deleteFile();
    }
    // 252 letters plus ".wav" make 256 bytes, one over the limit, so the target's own name is
    // refused.
    EXPECT_FALSE (HiddenTemporaryFile::nameFits (temp.file (juce::String::repeatedString ("d", 252) + ".wav")));
}
