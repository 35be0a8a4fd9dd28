// The real binary on WAV sources whose data a reader would take only in part:
// each is refused with the damaged-file message (not the unsupported-file
// one: the file opens, its chunks are what is wrong), and nothing is measured.
#include "ProcessRunner.h"
#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using lathewise::test::ProcessRunner;
using lathewise::test::TempFolder;

namespace
{
// Compared with the whole of the error line's "message", so a change of even one character in the
// engine's wording fails every case.
const juce::String kDamaged = "This music file is incomplete or damaged and could not be decoded safely.";

// Returns the offset of the first match of the four-byte id from byte 12 on, just behind the RIFF
// header and its form type. A result of 0 means not found and cannot be confused with a hit, since
// the search starts at 12. The bound i + 8 leaves room for the id and its size field.
size_t findChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return i;
    return 0;
}

// Stores the low count bytes of value with the least significant first, as RIFF fields are laid
// out: 0x0102 with count 2 becomes 02 01. The block must already reach offset + count, because
// nothing is grown here.
void putLe (juce::MemoryBlock& bytes, size_t offset, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}
} // namespace

TEST (DamagedWavSource, AnalyzeRefusesEveryLayoutAsDamaged)
{
    TempFolder temp;
    const auto song = temp.file ("song.wav");
    ASSERT_TRUE (
        lathewise::test::writeWav (song, lathewise::test::makeSine (2, 22050, 44100.0, 440.0, 0.25), 44100.0, 16));
    juce::MemoryBlock good;
    ASSERT_TRUE (song.loadFileAsData (good));
    const auto format = findChunk (good, "fmt ");
    const auto data = findChunk (good, "data");
    ASSERT_GT (format, 0u);
    ASSERT_GT (data, 0u);
    // Everything behind the eight-byte chunk header counts as samples, which relies on data being
    // the last chunk: 22050 stereo frames of 16 bits give 88200 bytes.
    const auto dataBytes = static_cast<uint32_t> (good.getSize() - data - 8);

    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> edit;
    };
    const Case cases[] = {
        {"a second data chunk",
         [&] (juce::MemoryBlock& b)
         {
             // The second half of the frames in a chunk of their own.
             const auto first = dataBytes / 2 / 4 * 4;
             // Dividing and multiplying by 4 rounds down to whole frames of two 16-bit samples:
             // 88200 / 2 / 4 * 4 = 44100. The shortened size goes in before the copy, so split
             // inherits it.
             putLe (b, data + 4, first, 4);
             juce::MemoryBlock split (b.getData(), data + 8 + first);
             split.append ("data\0\0\0\0", 8);
             putLe (split, data + 8 + first + 4, dataBytes - first, 4);
             split.append (static_cast<const char*> (b.getData()) + data + 8 + first, dataBytes - first);
             b = split;
         }},
        {"a data chunk ending inside a frame (odd size)",
         [&] (juce::MemoryBlock& b) { putLe (b, data + 4, dataBytes - 1, 4); }},
        {"0 bits per sample", [&] (juce::MemoryBlock& b) { putLe (b, format + 8 + 14, 0, 2); }},
    };

    for (const auto& c : cases)
    {
        // Each case edits its own copy, so one case's damage never reaches the next.
        auto bytes = good;
        c.edit (bytes);
        const auto input = temp.file ("damaged.wav");
        ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize())) << c.name;

        auto* request = new juce::DynamicObject();
        request->setProperty ("lock", temp.file ("job.lock").getFullPathName());
        request->setProperty ("input", input.getFullPathName());
        request->setProperty ("command", "analyze");
        const auto outcome = ProcessRunner::runRequest (temp.get(), juce::var (request));

        EXPECT_EQ (outcome.exitCode, 1) << c.name;
        const auto last = outcome.last();
        EXPECT_EQ (last["event"].toString(), "error") << c.name;
        EXPECT_EQ (last["message"].toString(), kDamaged) << c.name;
        // Searching the raw text of every line also catches a result written before the final
        // error.
        for (const auto& line : outcome.lines)
            EXPECT_FALSE (line.contains ("\"result\"")) << c.name;
    }
}
