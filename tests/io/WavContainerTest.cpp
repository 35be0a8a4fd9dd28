// The delivered-WAV check against files whose data a reader would take only
// in part: a second data chunk, a partial frame, sample sizes no reader can
// honour.
#include "io/WavContainer.h"

#include "TestSignals.h"
#include "WavFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace lathewise
{
namespace
{
using Bytes = juce::MemoryBlock;

/** A stereo 24-bit WAV as the tests' writer makes it. */
Bytes wavBytes (const test::TempFolder& temp, int frames)
{
    // The samples go through a file because the writer's real header is what the tests below take
    // apart and edit.
    const auto file = temp.file ("source.wav");
    test::writeWav (file, test::makeSine (2, frames, 44100.0, 440.0, 0.5), 44100.0, 24);
    Bytes bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Returns the offset of the chunk's id, so its size stands at +4 and its body at +8. The search
// starts behind the 12 bytes of RIFF header, so 0 can stand for "not found". It looks at every
// byte rather than stepping from chunk to chunk, and therefore takes the first match, which must
// come before any samples that happen to hold the same four bytes.
size_t findChunk (const Bytes& bytes, const char* id)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (data + i, id, 4) == 0)
            return i;
    return 0;
}

uint32_t getLe32 (const Bytes& bytes, size_t offset)
{
    uint32_t value = 0;
    // The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended into the
    // higher bytes of the value.
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t> (static_cast<uint8_t> (bytes[offset + i])) << (8 * i);
    return value;
}

// Overwrites count bytes in place, lowest first, and ignores the higher bits of value. It does not
// grow the block, so the range must already exist.
void putLe (Bytes& bytes, size_t offset, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[offset + i] = static_cast<char> ((value >> (8 * i)) & 0xff);
}

/** The data chunk split in two at the frame boundary nearest its middle. */
Bytes withTwoDataChunks (const Bytes& good, uint32_t blockAlign)
{
    auto bytes = good;
    const auto data = findChunk (bytes, "data");
    const auto size = getLe32 (bytes, data + 4);
    // Dividing before multiplying rounds down to whole frames: 6006 bytes in frames of 6 give 3003
    // / 6 = 500 frames, so the first chunk holds 3000 bytes and the second 3006.
    const auto first = size / 2 / blockAlign * blockAlign;
    putLe (bytes, data + 4, first, 4);

    // Three pieces are joined: everything up to the end of the first half, a new chunk header with
    // the remaining size, and the untouched rest. Both chunks hold whole frames, so only their
    // number can be the reason for a refusal.
    Bytes split (bytes.getData(), data + 8 + first);
    char header[8] = {'d', 'a', 't', 'a'};
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<char> (((size - first) >> (8 * i)) & 0xff);
    split.append (header, 8);
    split.append (static_cast<const char*> (bytes.getData()) + data + 8 + first, bytes.getSize() - data - 8 - first);
    return split;
}

/** The same audio with a 40-byte extensible format chunk (PCM subformat)
    stating validBits, its data chunk right after it. */
Bytes asExtensible (const Bytes& good, uint32_t validBits)
{
    const auto format = findChunk (good, "fmt ");
    const auto data = findChunk (good, "data");
    // Only the first 16 bytes of the format body are taken over; the 24 added below make the 40
    // (0x28) stated in the new chunk header.
    Bytes body (static_cast<const char*> (good.getData()) + format + 8, 16);
    putLe (body, 0, 0xfffe, 2);
    const uint8_t extension[24] = {22,   0,    static_cast<uint8_t> (validBits),
                                   0,    3,    0,
                                   0,    0,    1,
                                   0,    0,    0,
                                   0,    0,    0x10,
                                   0,    0x80, 0,
                                   0,    0xaa, 0,
                                   0x38, 0x9b, 0x71};
    body.append (extension, sizeof (extension));

    Bytes bytes ("RIFF\0\0\0\0WAVEfmt \x28\0\0\0", 20);
    bytes.append (body.getData(), body.getSize());
    bytes.append (static_cast<const char*> (good.getData()) + data, good.getSize() - data);
    // Filled in last, when the total length is known; the RIFF size leaves out the first 8 bytes.
    putLe (bytes, 4, static_cast<uint32_t> (bytes.getSize() - 8), 4);
    return bytes;
}

/** The same file as RF64: a ds64 chunk first stating dataBytes, the data
    chunk's own size the placeholder. */
Bytes asRf64 (const Bytes& good, uint64_t dataBytes)
{
    Bytes bytes ("RF64\xff\xff\xff\xffWAVEds64\x1c\0\0\0", 20);
    // The data size is the second 64-bit field, at offset 8. The other fields stay zero.
    uint8_t ds64[28] = {};
    for (size_t i = 0; i < 8; ++i)
        ds64[8 + i] = static_cast<uint8_t> ((dataBytes >> (8 * i)) & 0xff);
    bytes.append (ds64, sizeof (ds64));
    bytes.append (static_cast<const char*> (good.getData()) + 12, good.getSize() - 12);
    // The search runs on the new block, because the ds64 chunk has moved the data chunk from its
    // place in good.
    putLe (bytes, findChunk (bytes, "data") + 4, 0xffffffffu, 4);
    return bytes;
}
} // namespace

TEST (WavContainer, DataAReaderWouldTakeInPartIsRefused)
{
    test::TempFolder temp;
    // 1001 stereo frames of 3-byte samples are 6006 bytes of data.
    const auto good = wavBytes (temp, 1001);
    const auto format = findChunk (good, "fmt ");
    const auto data = findChunk (good, "data");
    ASSERT_GT (format, 0u);
    ASSERT_GT (data, 0u);
    // The block align is at offset 12 of the format body, behind the 8 bytes of chunk header.
    // Reading its low byte is enough, since 2 channels of 3 bytes give 6.
    const auto blockAlign = static_cast<uint32_t> (static_cast<uint8_t> (good[format + 8 + 12]));
    ASSERT_EQ (blockAlign, 6u);

    // Each edit works on its own copy, so good and the offsets found in it stay valid for the
    // cases that follow.
    const auto edited = [&] (std::function<void (Bytes&)> edit)
    {
        auto bytes = good;
        edit (bytes);
        return bytes;
    };
    const auto statesData = [&] (uint32_t less)
    {
        return edited (
            [&, less] (Bytes& b)
            {
                const auto size = getLe32 (b, data + 4) - less;
                putLe (b, data + 4, size, 4);
                // The file is cut to match the smaller size, with a pad byte after an odd one:
                // 6005 bytes keep one byte of padding. The chunk is thus complete in the file, and
                // only the remainder of a frame can decide the case.
                b.setSize (data + 8 + size + (size & 1), true);
            });
    };

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    // With 6006 bytes of data, one byte less leaves 5 bytes over after the last whole frame and
    // five less leave 1, while six less leave exactly 1000 frames. The format edits change the
    // block align at offset 12 or the bits per sample at offset 14; 32 bits cannot fit in samples
    // of 3 bytes.
    std::vector<Case> cases = {
        {"complete file", good, true},
        {"data split into two chunks", withTwoDataChunks (good, blockAlign), false},
        {"data one byte short of whole frames (odd size, pad byte)", statesData (1), false},
        {"data five bytes short of whole frames", statesData (5), false},
        {"data one frame short (whole frames)", statesData (blockAlign), true},
        {"bits per sample 0", edited ([&] (Bytes& b) { putLe (b, format + 8 + 14, 0, 2); }), false},
        {"bits per sample 32 in 3-byte samples", edited ([&] (Bytes& b) { putLe (b, format + 8 + 14, 32, 2); }), false},
        {"block align 0", edited ([&] (Bytes& b) { putLe (b, format + 8 + 12, 0, 2); }), false},
        {"no format chunk",
         edited ([&] (Bytes& b) { std::memcpy (static_cast<char*> (b.getData()) + format, "junk", 4); }), false},
    };
    // Valid bits may be fewer than the sample's 24 bits but not more, so 25 is the first value
    // refused.
    cases.push_back ({"extensible, valid bits 24 in 24", asExtensible (good, 24), true});
    cases.push_back ({"extensible, valid bits 20 in 24", asExtensible (good, 20), true});
    cases.push_back ({"extensible, valid bits 25 in 24", asExtensible (good, 25), false});
    cases.push_back ({"extensible, valid bits 32 in 24", asExtensible (good, 32), false});

    // The ds64 sizes are 6006, 6001 and 6012: the whole data, a partial frame, and whole frames of
    // which the last is not in the file. The final case has the placeholder size but no ds64 chunk
    // to give the real one.
    const auto dataBytes = getLe32 (good, data + 4);
    cases.push_back ({"RF64, ds64 stating the data's size", asRf64 (good, dataBytes), true});
    cases.push_back ({"RF64, ds64 stating a partial frame", asRf64 (good, dataBytes - 5), false});
    cases.push_back ({"RF64, ds64 stating more than the file holds", asRf64 (good, dataBytes + blockAlign), false});
    cases.push_back ({"RIFF with the RF64 placeholder as data size",
                      edited ([&] (Bytes& b) { putLe (b, data + 4, 0xffffffffu, 4); }), false});

    for (const auto& c : cases)
    {
        const auto file = temp.file ("case.wav");
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.name;
        EXPECT_EQ (WavContainer::hasCompleteDataChunk (file), c.valid) << c.name;
    }
}
} // namespace lathewise
