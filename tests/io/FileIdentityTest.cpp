// Two paths are one file when the system would open one file for both,
// however they are spelled.

#include "WavFixture.h"
#include "io/FileIdentity.h"

#include <gtest/gtest.h>

#include <unistd.h>

using lathewise::FileIdentity;

// Fills a temporary folder with files, links and names that lead nowhere, then compares the
// answers of FileIdentity::same with a table of pairs. Each setup step is a fatal assertion, so a
// link that could not be made ends the test before any pair is judged.
TEST (FileIdentity, PathsAreComparedAsFiles)
{
    lathewise::test::TempFolder temp;
    const auto path = [&temp] (const char* name) { return temp.file (name).getFullPathName(); };
    ASSERT_TRUE (temp.file ("song.wav").replaceWithText ("audio"));
    // The same text as song.wav, so a comparison by content would wrongly match.
    ASSERT_TRUE (temp.file ("other.wav").replaceWithText ("audio"));
    ASSERT_TRUE (temp.file ("sub").createDirectory());
    ASSERT_EQ (::symlink (path ("song.wav").toRawUTF8(), path ("absolute-link").toRawUTF8()), 0);
    // A relative target is resolved from the folder that holds the link, not from the working
    // directory.
    ASSERT_EQ (::symlink ("song.wav", path ("relative-link").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("relative-link", path ("chain").toRawUTF8()), 0);
    ASSERT_EQ (::link (path ("song.wav").toRawUTF8(), path ("hard").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("Out.json", path ("dangling").toRawUTF8()), 0);
    // Seen from sub, this leads to Out.wav in the temporary folder.
    ASSERT_EQ (::symlink ("../Out.wav", path ("sub/up").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (temp.get().getFullPathName().toRawUTF8(), path ("alias").toRawUTF8()), 0);
    // The two links point at each other, so following them never reaches a file.
    ASSERT_EQ (::symlink ("loop-b", path ("loop-a").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-a", path ("loop-b").toRawUTF8()), 0);

    struct Case
    {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"the same spelling", "song.wav", "song.wav", true},
        {"an absolute symlink", "absolute-link", "song.wav", true},
        {"a relative symlink", "relative-link", "song.wav", true},
        {"a chain of symlinks", "chain", "song.wav", true},
        {"a hard link", "hard", "song.wav", true},
        {"through a linked folder", "alias/song.wav", "song.wav", true},
        {"a copy is another file", "other.wav", "song.wav", false},
        {"a dangling symlink and its missing target", "dangling", "Out.json", true},
        {"a dangling symlink and another missing name", "dangling", "Out.wav", false},
        {"a relative target from a subfolder", "sub/up", "Out.wav", true},
        {"a missing name through a linked folder", "alias/Out.json", "Out.json", true},
        {"two missing names", "a.lock", "b.lock", false},
        {"an existing file and a missing one", "song.wav", "Out.wav", false},
        {"a symlink loop ends", "loop-a", "song.wav", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (FileIdentity::same (temp.file (c.a), temp.file (c.b)), c.same) << c.name;
        // The answer must not depend on which side is the link or the missing name.
        EXPECT_EQ (FileIdentity::same (temp.file (c.b), temp.file (c.a)), c.same) << c.name << " (swapped)";
    }
    EXPECT_FALSE (temp.file ("Out.json").exists()) << "comparing creates nothing";
}
