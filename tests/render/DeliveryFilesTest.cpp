// The two guards of a delivery's files: the container check that catches a
// truncated WAV, and the move that never replaces a file at the destination.
#include "io/NoReplaceMove.h"
#include "io/WavContainer.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

using lathewise::NoReplaceMove;
using lathewise::WavContainer;
using lathewise::test::TempFolder;

namespace
{
juce::MemoryBlock wavBytes (int frames)
{
    TempFolder temp;
    const auto file = temp.file ("fixture.wav");
    lathewise::test::writeWav (file, lathewise::test::makeSine (2, frames, 44100.0, 440.0, 0.5), 44100.0, 24);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

void putLe32 (juce::MemoryBlock& bytes, size_t offset, juce::uint32 value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}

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
    ASSERT_GT (dataAt, 0u);

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
        bool valid;
    };
    const Case cases[] = {
        {"complete file", [&] { return good; }, true},
        {"cut short after the header",
         [&]
         {
             auto b = good;
             b.setSize (dataAt + 8 + 300);
             return b;
         },
         false},
        {"data size larger than the file",
         [&]
         {
             auto b = good;
             putLe32 (b, dataAt + 4, 0x7fffffff);
             return b;
         },
         false},
        {"empty data chunk",
         [&]
         {
             auto b = good;
             putLe32 (b, dataAt + 4, 0);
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
             b[8] = 'X';
             return b;
         },
         false},
        {"eleven bytes",
         [&]
         {
             auto b = good;
             b.setSize (11);
             return b;
         },
         false},
        {"empty file", [&] { return juce::MemoryBlock(); }, false},
    };
    for (const auto& c : cases)
    {
        const auto file = temp.file ("case.wav");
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

    source.replaceWithText ("another master");
    EXPECT_FALSE (NoReplaceMove::move (source, destination)) << "a file appeared at the destination";
    EXPECT_EQ (destination.loadFileAsString(), "new master") << "the existing file is untouched";
    EXPECT_TRUE (source.exists()) << "the caller still owns the unmoved file";
}
