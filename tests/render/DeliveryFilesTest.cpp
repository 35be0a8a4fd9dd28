// The two guards of a delivery's files: the container check that catches a
// truncated WAV, and the move that never replaces a file at the destination.
#include "io/NoReplaceMove.h"
#include "io/PlacedFiles.h"
#include "io/WavContainer.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using lathewise::NoReplaceMove;
using lathewise::PlacedFiles;
using lathewise::WavContainer;
using lathewise::test::TempFolder;

namespace
{
// Writes a 24-bit sine to a temporary file and returns the file's bytes, so that a test can damage
// copies in memory without writing the audio again.
juce::MemoryBlock wavBytes (int frames)
{
    TempFolder temp;
    const auto file = temp.file ("fixture.wav");
    lathewise::test::writeWav (file, lathewise::test::makeSine (2, frames, 44100.0, 440.0, 0.5), 44100.0, 24);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Overwrites four bytes in place, lowest byte first as RIFF stores its sizes: 0x7fffffff becomes
// ff ff ff 7f. The block must already reach to offset + 4, since it is not grown here.
void putLe32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}

// Returns the offset of the chunk's id, or 0 if it is not found. The search starts at 12, behind
// "RIFF", the size and "WAVE", so 0 can't be a real hit. It compares at every byte instead of
// stepping from chunk to chunk, so the same four letters inside an earlier chunk would match
// first.
size_t findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return i;
    return 0;
}
} // namespace

TEST (WavContainer, AcceptsCompleteFilesAndRefusesDamagedOnes)
{
    TempFolder temp;
    const auto good = wavBytes (1000);
    const auto dataAt = findChunk (good, "data");
    // The rows below cut and patch relative to this offset; with 0 they would damage the RIFF
    // header instead of the data chunk.
    ASSERT_GT (dataAt, 0u);

    struct Case
    {
        const char* name;
        // Each row builds its own bytes from a copy, so the damage of one row doesn't reach the
        // next through the shared good block.
        std::function<juce::MemoryBlock()> make;
        bool valid;
    };
    const Case cases[] = {
        {"complete file", [&] { return good; }, true},
        {"cut short after the header",
         [&]
         {
             auto b = good;
             // Keeps the chunk's id and size, 8 bytes, and 300 bytes of audio. The size field
             // still states the full length, and that mismatch is what must be noticed.
             b.setSize (dataAt + 8 + 300);
             return b;
         },
         false},
        {"data size larger than the file",
         [&]
         {
             auto b = good;
             // The size field follows the four letters of the id, hence the + 4.
             putLe32 (b, dataAt + 4, 0x7fffffff);
             return b;
         },
         false},
        {"empty data chunk",
         [&]
         {
             auto b = good;
             putLe32 (b, dataAt + 4, 0);
             // The audio goes as well, so the stated size of 0 agrees with what follows the chunk
             // header and the row tests emptiness, not a mismatch.
             b.setSize (dataAt + 8);
             return b;
         },
         false},
        {"no data chunk",
         [&]
         {
             auto b = good;
             b.setSize (dataAt);
             return b;
         },
         false},
        {"not RIFF",
         [&]
         {
             auto b = good;
             b[0] = 'X';
             return b;
         },
         false},
        {"not WAVE",
         [&]
         {
             auto b = good;
             // "WAVE" starts at byte 8, after "RIFF" and the four-byte size.
             b[8] = 'X';
             return b;
         },
         false},
        {"eleven bytes",
         [&]
         {
             auto b = good;
             // One byte less than the 12 that "RIFF", the size and "WAVE" take up.
             b.setSize (11);
             return b;
         },
         false},
        {"empty file", [&] { return juce::MemoryBlock(); }, false},
    };
    for (const auto& c : cases)
    {
        const auto file = temp.file ("case.wav");
        // make() runs twice, once for the bytes and once for their number. Both temporary blocks
        // live until the statement ends, so the pointer stays valid during the write.
        file.replaceWithData (c.make().getData(), c.make().getSize());
        EXPECT_EQ (WavContainer::hasCompleteDataChunk (file), c.valid) << c.name;
    }
    EXPECT_FALSE (WavContainer::hasCompleteDataChunk (temp.file ("missing.wav")));
}

TEST (NoReplaceMove, MovesOntoFreePathAndNeverReplaces)
{
    TempFolder temp;
    const auto source = temp.file (".pending");
    const auto destination = temp.file ("master.wav");

    source.replaceWithText ("new master");
    ASSERT_TRUE (NoReplaceMove::move (source, destination));
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (destination.loadFileAsString(), "new master");

    // The first move emptied the source path, so it is filled again with different text; the
    // destination's content then tells which file is there.
    source.replaceWithText ("another master");
    EXPECT_FALSE (NoReplaceMove::move (source, destination)) << "a file appeared at the destination";
    EXPECT_EQ (destination.loadFileAsString(), "new master") << "the existing file is untouched";
    EXPECT_TRUE (source.exists()) << "the caller still owns the unmoved file";
}

TEST (PlacedFiles, TakesBackOnlyWhatItPlacedUnlessKept)
{
    // What happens to the names after the placement, and what a withdrawal
    // then leaves at the first name (the second is always the placed file).
    enum class After
    {
        nothing,
        replaced, // another program moved its own file onto the name
        removed,  // the name was emptied and a new file created there
        kept,
    };
    struct Case
    {
        const char* name;
        After after;
        const char* leftAtFirst; // nullptr: nothing
        bool secondLeft;
    };
    const Case cases[] = {
        {"withdrawn untouched", After::nothing, nullptr, false},
        {"someone else's file moved onto it", After::replaced, "theirs", false},
        {"removed, and a new file made there", After::removed, "theirs", false},
        {"kept", After::kept, "master", true},
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto first = temp.file ("master.wav");
        const auto second = temp.file ("master.wav.txt");
        const auto pending = temp.file (".pending");
        {
            // The inner scope makes the destructor run before the checks below, which look at what
            // the withdrawal left behind.
            PlacedFiles placed;
            // Both placements start from the same pending path, so the file is written anew on
            // each pass.
            for (const auto& destination : {first, second})
            {
                ASSERT_TRUE (pending.replaceWithText ("master")) << c.name;
                ASSERT_TRUE (placed.place (pending, destination)) << c.name;
            }
            if (c.after == After::replaced)
            {
                const auto theirs = temp.file ("theirs");
                theirs.replaceWithText ("theirs");
                // As in the removed case below, the path stays the one that was placed while the
                // file behind it is another. A withdrawal that went by the path alone would delete
                // "theirs".
                ASSERT_TRUE (theirs.moveFileTo (first)) << c.name;
            }
            if (c.after == After::removed)
            {
                ASSERT_TRUE (first.deleteFile()) << c.name;
                first.replaceWithText ("theirs");
            }
            if (c.after == After::kept)
                placed.keep();
        } // an unkept placement is withdrawn as it goes

        if (c.leftAtFirst == nullptr)
            EXPECT_FALSE (first.exists()) << c.name;
        else
            EXPECT_EQ (first.loadFileAsString(), c.leftAtFirst) << c.name;
        // The second name is never tampered with, so it must go in every case but the kept one,
        // even when the first name has to be left alone.
        EXPECT_EQ (second.exists(), c.secondLeft) << c.name;
    }
}

TEST (PlacedFiles, NeverPlacesOntoAnExistingNameOrADanglingLink)
{
    TempFolder temp;
    const auto pending = temp.file (".pending");
    const auto taken = temp.file ("taken.json");
    const auto link = temp.file ("link.json");
    const auto nowhere = temp.file ("nowhere");
    taken.replaceWithText ("theirs");
    // The link's target is never created. A check that follows links would find no file here and
    // take the name as free, although the link occupies it.
    ASSERT_EQ (::symlink (nowhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    PlacedFiles placed;
    for (const auto& destination : {taken, link})
    {
        ASSERT_TRUE (pending.replaceWithText ("ours"));
        EXPECT_FALSE (placed.place (pending, destination)) << destination.getFileName();
        EXPECT_TRUE (pending.existsAsFile()) << "the caller still owns the unplaced file";
    }
    // Both placements were refused, so there is nothing to take back: withdrawing must leave the
    // two names as they were.
    placed.withdraw();
    EXPECT_EQ (taken.loadFileAsString(), "theirs");
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_FALSE (nowhere.exists()) << "nothing was written through the link";
}
