/*
 * Finds the first usable comment frame of an ID3v2 tag by seeking from frame header to frame
 * header, without loading the whole tag. The tag's version decides how sizes are read, and the
 * frame body's first byte decides how its text is decoded. The description is skipped before
 * decoding, and the result is cut to the metadata limit. Anything unsupported or cut short in the
 * headers yields an empty string.
 */
#include "Id3v2Comment.h"

#include "TrackMetadata.h"
#include "io/Utf8Text.h"

#include <cstring>

namespace lathewise
{
namespace
{
constexpr int kHeaderBytes = 10;
constexpr uint8_t kUnsynchronisationFlag = 0x80;
constexpr uint8_t kExtendedHeaderFlag = 0x40;

// A comment's bytes read at most: the kept characters in UTF-16, with room
// for the language and the description.
constexpr int kMaxCommentBytes = 4 * TrackMetadata::kMaxFieldCharacters + 64;

enum Encoding
{
    Latin1 = 0,
    Utf16WithBom = 1,
    Utf16BigEndian = 2,
    Utf8 = 3,
};

juce::int64 bigEndian (const uint8_t* b)
{
    // The first byte is widened before the shift: 80 00 00 00 must give 2147483648, which a 32-bit
    // int cannot hold.
    return (juce::int64)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

juce::String fromUtf16 (const uint8_t* bytes, size_t size, bool bigEndianOrder)
{
    // A byte-order mark overrides the caller's order and is dropped from the text. Without one,
    // the order passed in stands.
    if (size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff)))
    {
        bigEndianOrder = bytes[0] == 0xfe;
        bytes += 2;
        size -= 2;
    }

    std::u32string units;
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        const auto unit = bigEndianOrder ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
        if (unit == 0)
            break;
        // Surrogate pairs and lone surrogates alike become U+FFFD: tags outside
        // the basic plane are rare and must not produce invalid text.
        units.push_back (unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : static_cast<char32_t> (unit));
    }
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (units.c_str())));
}

juce::String decode (int encoding, const uint8_t* bytes, size_t size)
{
    switch (encoding)
    {
    case Utf16WithBom:
        return fromUtf16 (bytes, size, false);
    case Utf16BigEndian:
        return fromUtf16 (bytes, size, true);
    case Utf8:
        return Utf8Text::fromBytes (reinterpret_cast<const char*> (bytes), size);
    case Latin1:
    default:
    {
        std::u32string units;
        for (size_t i = 0; i < size && bytes[i] != 0; ++i)
            units.push_back (bytes[i]);
        return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (units.c_str())));
    }
    }
}

/** Where a COMM body's text starts: after encoding, language and the
    description with its terminator (two zero bytes on a two-byte boundary in
    UTF-16, one otherwise). */
size_t textStart (int encoding, const uint8_t* body, size_t size)
{
    const bool wide = encoding == Utf16WithBom || encoding == Utf16BigEndian;
    // Starts past the encoding byte and three language bytes. For 00 "eng" 00 "Hi" the terminator
    // is at 4 and the text at 5. Without a terminator the result is size, so the text comes out
    // empty.
    for (size_t i = 4; wide ? i + 1 < size : i < size; i += wide ? 2 : 1)
        if (body[i] == 0 && (! wide || body[i + 1] == 0))
            return i + (wide ? 2 : 1);
    return size;
}
} // namespace

juce::String Id3v2Comment::read (juce::InputStream& stream, juce::int64 origin)
{
    uint8_t header[kHeaderBytes];
    if (! stream.setPosition (origin) || stream.read (header, kHeaderBytes) != kHeaderBytes
        || std::memcmp (header, "ID3", 3) != 0 || (header[3] != 3 && header[3] != 4)
        || (header[5] & kUnsynchronisationFlag) != 0)
        return {};

    const bool version4 = header[3] == 4;
    // The stated size leaves out the ten header bytes: size bytes 00 00 02 01 give 2 * 128 + 1 =
    // 257, so the tag ends at origin + 267.
    const auto end = origin + kHeaderBytes + syncSafe (header + 6);
    auto at = origin + kHeaderBytes;

    if ((header[5] & kExtendedHeaderFlag) != 0)
    {
        uint8_t size[4];
        if (stream.read (size, 4) != 4)
            return {};
        // The 2.4 size counts its own four bytes, the 2.3 size does not.
        at += version4 ? syncSafe (size) : 4 + bigEndian (size);
    }

    while (at + kHeaderBytes <= end)
    {
        uint8_t frame[kHeaderBytes];
        // A zero where an identifier should start is padding, so no frames follow.
        if (! stream.setPosition (at) || stream.read (frame, kHeaderBytes) != kHeaderBytes || frame[0] == 0)
            return {};

        // The same bytes differ by version: 00 00 01 00 is 256 in 2.3 but 128 in 2.4.
        const auto size = version4 ? syncSafe (frame + 4) : bigEndian (frame + 4);
        if (std::memcmp (frame, "COMM", 4) == 0 && size > 4)
        {
            juce::MemoryBlock body;
            stream.readIntoMemoryBlock (body, static_cast<ssize_t> (juce::jmin<juce::int64> (size, kMaxCommentBytes)));
            const auto* bytes = static_cast<const uint8_t*> (body.getData());
            const auto start = textStart (bytes[0], bytes, body.getSize());
            return TrackMetadata::bounded (decode (bytes[0], bytes + start, body.getSize() - start));
        }
        // Sizes are never negative, so each step advances at least ten bytes and the loop ends.
        at += kHeaderBytes + size;
    }
    return {};
}

juce::int64 Id3v2Comment::syncSafe (const uint8_t* b)
{
    return (juce::int64) (b[0] & 0x7f) << 21 | (b[1] & 0x7f) << 14 | (b[2] & 0x7f) << 7 | (b[3] & 0x7f);
}
} // namespace lathewise
