#include "ContainerChecks.h"
#include "Id3v2Comment.h"

#include <array>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace lathewise
{
namespace
{
constexpr int kOggHeaderBytes = 27;
constexpr uint8_t kOggBeginningOfStream = 0x02;
constexpr uint8_t kOggEndOfStream = 0x04;

constexpr int kId3HeaderBytes = 10;
constexpr uint8_t kId3FooterFlag = 0x10;

// Zero bytes some taggers leave between an ID3v2 tag and the audio; a longer
// run is not padding.
constexpr juce::int64 kMaxMp3PaddingBytes = 1 << 20;

// The first frame's bytes read for a Xing or Info header: header, side
// information (at most 32 bytes), tag, flags, frame and byte counts.
constexpr int kXingSearchBytes = 64;
constexpr uint32_t kXingFramesFlag = 1;
constexpr uint32_t kXingBytesFlag = 2;

constexpr int kId3v1Bytes = 128;
constexpr int kApeFooterBytes = 32;
constexpr uint32_t kApeHasHeaderFlag = 0x80000000u;
constexpr int kLyrics3EndBytes = 15; // six size digits and "LYRICS200"

// A file of more top-level boxes than this is not a song; the walk stops.
constexpr int kMaxBoxes = 100000;

// The bytes read ahead while walking MP3 frames, a few bytes at a time.
constexpr int kWalkBufferBytes = 1 << 16;

constexpr int kId3FooterBytes = 10;

constexpr int kFlacStreamInfoBytes = 34;

std::array<uint32_t, 256> makeOggChecksumTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        auto r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
        table[i] = r;
    }
    return table;
}

uint32_t readLittleEndian32 (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
           | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24;
}

bool readExactly (juce::InputStream& stream, void* destination, int count)
{
    return count == 0 || stream.read (destination, count) == count;
}

/** One Ogg page read from the stream's current position. */
struct OggPage
{
    std::array<uint8_t, kOggHeaderBytes + 255> header{};
    std::vector<uint8_t> body;
    int segments = 0;

    bool read (juce::InputStream& stream)
    {
        if (! readExactly (stream, header.data(), kOggHeaderBytes) || std::memcmp (header.data(), "OggS", 4) != 0
            || header[4] != 0)
            return false;

        segments = header[26];
        if (! readExactly (stream, header.data() + kOggHeaderBytes, segments))
            return false;

        size_t bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += header[static_cast<size_t> (kOggHeaderBytes + i)];

        body.resize (bodyBytes);
        return readExactly (stream, body.data(), static_cast<int> (bodyBytes));
    }

    bool checksumMatches() const
    {
        const auto stored = readLittleEndian32 (header.data() + 22);
        auto copy = header;
        std::memset (copy.data() + 22, 0, 4);
        const auto headerSum =
            ContainerChecks::oggChecksum (copy.data(), static_cast<size_t> (kOggHeaderBytes + segments));
        return ContainerChecks::oggChecksum (body.data(), body.size(), headerSum) == stored;
    }

    uint8_t flags() const { return header[5]; }
    uint32_t serial() const { return readLittleEndian32 (header.data() + 14); }
    uint32_t sequence() const { return readLittleEndian32 (header.data() + 18); }
};

uint32_t readBigEndian32 (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) << 24 | static_cast<uint32_t> (bytes[1]) << 16
           | static_cast<uint32_t> (bytes[2]) << 8 | static_cast<uint32_t> (bytes[3]);
}

juce::int64 readLittleEndian64 (const uint8_t* bytes)
{
    return static_cast<juce::int64> (static_cast<uint64_t> (readLittleEndian32 (bytes + 4)) << 32
                                     | readLittleEndian32 (bytes));
}

/** The size of an ID3v2 tag's body from its header or footer. */
juce::int64 id3BodyBytes (const uint8_t* header)
{
    return Id3v2Comment::syncSafe (header + 6);
}

/** Where the first byte after the ID3v2 tags at the start lies, or -1 when a
    tag claims more bytes than the file holds. */
juce::int64 endOfId3Tags (juce::InputStream& stream, juce::int64 origin, juce::int64 total)
{
    auto at = origin;
    for (;;)
    {
        uint8_t header[kId3HeaderBytes];
        if (! stream.setPosition (at) || ! readExactly (stream, header, kId3HeaderBytes)
            || std::memcmp (header, "ID3", 3) != 0)
            return at;

        at += kId3HeaderBytes + id3BodyBytes (header) + ((header[5] & kId3FooterFlag) != 0 ? kId3HeaderBytes : 0);
        if (at > total)
            return -1;
    }
}

/** The sample rate an MPEG audio frame header states, 0 when the four bytes
    are not one. */
int mpegHeaderSampleRate (const uint8_t* b)
{
    constexpr int kMpeg1Rates[] = {44100, 48000, 32000};

    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return 0;

    const int version = (b[1] >> 3) & 3; // 0: MPEG-2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const int layer = (b[1] >> 1) & 3;   // 0: reserved
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;

    const int divisor = version == 3 ? 1 : (version == 2 ? 2 : 4);
    return kMpeg1Rates[rateIndex] / divisor;
}

/** The length in bytes of the MPEG audio frame these four bytes head: 0 for
    a free-format frame, whose header states no bit rate, and -1 when they
    are no frame header. */
int mpegFrameBytes (const uint8_t* b)
{
    // Bit rates in kbit/s by bit rate index: MPEG-1 layers I, II and III, then
    // MPEG-2 and 2.5 layer I, and layers II and III.
    constexpr int kKilobits[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };

    const auto rate = mpegHeaderSampleRate (b);
    if (rate == 0)
        return -1;

    const bool mpeg1 = ((b[1] >> 3) & 3) == 3;
    const int layer = 4 - ((b[1] >> 1) & 3); // 1, 2 or 3
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int kilobits = kKilobits[table][b[2] >> 4];
    const int padding = (b[2] >> 1) & 1;
    if (kilobits == 0)
        return 0;

    // Layer I counts in slots of four bytes; layer III beyond MPEG-1 holds
    // half the samples per frame.
    if (layer == 1)
        return (12000 * kilobits / rate + padding) * 4;
    const int bytesPerKilobit = layer == 3 && ! mpeg1 ? 72000 : 144000;
    return bytesPerKilobit * kilobits / rate + padding;
}

/** Whole MPEG audio frames of the first one's version, layer and rate follow
    one another from at to exactly end. A free-format stream cannot be walked
    and passes. */
bool mpegFramesReach (juce::InputStream& stream, juce::int64 at, juce::int64 end, const uint8_t* first)
{
    juce::BufferedInputStream buffered (&stream, kWalkBufferBytes, false);
    for (auto position = at; position != end;)
    {
        uint8_t header[4];
        if (end - position < 4 || ! buffered.setPosition (position) || ! readExactly (buffered, header, 4))
            return false;

        // Sync, version and layer (not the CRC bit), then the rate index.
        if ((header[1] & 0xfe) != (first[1] & 0xfe) || (header[2] & 0x0c) != (first[2] & 0x0c))
            return false;

        const auto bytes = mpegFrameBytes (header);
        if (bytes == 0)
            return true;
        if (bytes < 0 || bytes > end - position)
            return false;
        position += bytes;
    }
    return true;
}
/** The stream size a Xing or Info header in the first frame states, 0 when
    there is none or it states no size. */
juce::int64 xingStreamBytes (const uint8_t* frame, int available)
{
    const bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    const bool mono = ((frame[3] >> 6) & 3) == 3;
    const int sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const bool protectedByCrc = (frame[1] & 1) == 0;
    const int tag = 4 + (protectedByCrc ? 2 : 0) + sideInfoBytes;

    if (tag + 16 > available
        || (std::memcmp (frame + tag, "Xing", 4) != 0 && std::memcmp (frame + tag, "Info", 4) != 0))
        return 0;

    const auto flags = readBigEndian32 (frame + tag + 4);
    if ((flags & kXingBytesFlag) == 0)
        return 0;
    const int bytesField = tag + 8 + ((flags & kXingFramesFlag) != 0 ? 4 : 0);
    return readBigEndian32 (frame + bytesField);
}

/** Where an MP3's audio ends: before an ID3v1 tag, an APEv2 tag and a
    Lyrics3 block at the end, in the order taggers append them. */
juce::int64 endOfAudio (juce::InputStream& stream, juce::int64 origin, juce::int64 total)
{
    auto end = total;
    uint8_t tail[kApeFooterBytes];

    auto endsWith = [&] (const char* text, int length, int bytes)
    {
        return end - origin >= bytes && stream.setPosition (end - bytes) && readExactly (stream, tail, length)
               && std::memcmp (tail, text, static_cast<size_t> (length)) == 0;
    };

    if (endsWith ("TAG", 3, kId3v1Bytes))
        end -= kId3v1Bytes;

    // An ID3v2 tag appended at the end has a footer: header and footer around its body.
    if (endsWith ("3DI", 3, kId3FooterBytes) && stream.setPosition (end - kId3FooterBytes)
        && readExactly (stream, tail, kId3FooterBytes))
        end -= kId3HeaderBytes + id3BodyBytes (tail) + kId3FooterBytes;

    if (endsWith ("APETAGEX", 8, kApeFooterBytes) && stream.setPosition (end - kApeFooterBytes)
        && readExactly (stream, tail, kApeFooterBytes))
        end -= readLittleEndian32 (tail + 12) + ((readLittleEndian32 (tail + 20) & kApeHasHeaderFlag) != 0 ? 32 : 0);

    if (end - origin >= kLyrics3EndBytes && stream.setPosition (end - kLyrics3EndBytes)
        && readExactly (stream, tail, kLyrics3EndBytes) && std::memcmp (tail + 6, "LYRICS200", 9) == 0)
        end -= juce::String (reinterpret_cast<const char*> (tail), 6).getLargeIntValue() + kLyrics3EndBytes;

    return end;
}

} // namespace

uint32_t ContainerChecks::oggChecksum (const uint8_t* bytes, size_t count, uint32_t running)
{
    static const auto table = makeOggChecksumTable();
    auto crc = running;
    for (size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
    return crc;
}

juce::int64 ContainerChecks::endOfId3v2Tags (juce::InputStream& stream, juce::int64 origin)
{
    return endOfId3Tags (stream, origin, stream.getTotalLength());
}

bool ContainerChecks::oggPagesIntact (juce::InputStream& stream, juce::int64 origin)
{
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true; // a stream of unknown length cannot be walked to its end

    if (! stream.setPosition (origin))
        return false;

    std::map<uint32_t, uint32_t> nextSequence;
    OggPage page;
    bool lastEndedStream = false;

    while (stream.getPosition() < total)
    {
        if (! page.read (stream) || ! page.checksumMatches())
            return false;

        const auto serial = page.serial();
        const auto expected = nextSequence.find (serial);
        const bool first = expected == nextSequence.end();
        if (first != ((page.flags() & kOggBeginningOfStream) != 0))
            return false;
        if (! first && page.sequence() != expected->second)
            return false;

        nextSequence[serial] = page.sequence() + 1;
        lastEndedStream = (page.flags() & kOggEndOfStream) != 0;
    }

    return lastEndedStream;
}

bool ContainerChecks::mp3StreamIntact (juce::InputStream& stream, juce::int64 origin, int sampleRate)
{
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;

    auto at = endOfId3Tags (stream, origin, total);
    if (at < 0 || ! stream.setPosition (at))
        return false;

    uint8_t first[kXingSearchBytes] = {};
    for (;;)
    {
        if (! readExactly (stream, first, 1))
            return false;
        if (first[0] != 0)
            break;
        if (++at - origin > kMaxMp3PaddingBytes)
            return false;
    }

    const auto got = stream.read (first + 1, kXingSearchBytes - 1);
    if (got < 3 || mpegHeaderSampleRate (first) != sampleRate)
        return false;

    const auto end = endOfAudio (stream, origin, total);
    const auto statedBytes = xingStreamBytes (first, got + 1);
    if (statedBytes > 0 && statedBytes != end - at)
        return false;

    return mpegFramesReach (stream, at, end, first);
}

bool ContainerChecks::oggAudioOnOnePage (juce::InputStream& stream, juce::int64 origin)
{
    const auto total = stream.getTotalLength();
    if (total < 0 || ! stream.setPosition (origin))
        return false;

    // Pages of other logical streams (a video's, say) are passed over.
    OggPage page;
    if (! page.read (stream))
        return false;
    const auto serial = page.serial();
    do
    {
        if (page.serial() == serial && readLittleEndian64 (page.header.data() + 6) > 0)
            return (page.flags() & kOggEndOfStream) != 0;
    } while (stream.getPosition() < total && page.read (stream));
    return false;
}

bool ContainerChecks::flacStreamInfoAgrees (juce::InputStream& stream, juce::int64 origin, int sampleRate, int channels)
{
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;

    // "fLaC", the first metadata block's header, then STREAMINFO's body.
    uint8_t bytes[8 + kFlacStreamInfoBytes];
    const auto at = endOfId3Tags (stream, origin, total);
    if (at < 0 || ! stream.setPosition (at) || ! readExactly (stream, bytes, sizeof (bytes))
        || std::memcmp (bytes, "fLaC", 4) != 0 || (bytes[4] & 0x7f) != 0)
        return false;

    const auto* info = bytes + 8;
    const int statedRate = info[10] << 12 | info[11] << 4 | info[12] >> 4;
    const int statedChannels = ((info[12] >> 1) & 7) + 1;
    return statedRate > 0 && statedRate == sampleRate && statedChannels == channels;
}

bool ContainerChecks::flacFrameNumber (const uint8_t* bytes, int size, juce::int64& number, bool& variableBlockSize)
{
    // Sync code, then block size, rate, channels and sample size in two
    // bytes, then the number coded like UTF-8 (up to seven bytes, 36 bits).
    constexpr int kNumberAt = 4;
    if (size <= kNumberAt || bytes[0] != 0xff || (bytes[1] & 0xfe) != 0xf8)
        return false;

    // The leading ones of the first byte count its bytes (none: one byte);
    // a single one marks a continuation byte, eight none at all.
    const uint8_t lead = bytes[kNumberAt];
    int ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones)) != 0)
        ++ones;
    const int following = ones == 0 ? 0 : ones - 1;
    if (ones == 1 || ones == 8 || kNumberAt + 1 + following > size)
        return false;

    juce::int64 value = lead & (0xff >> (ones + 1));
    for (int i = 1; i <= following; ++i)
    {
        const auto next = bytes[kNumberAt + i];
        if ((next & 0xc0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3f);
    }

    number = value;
    variableBlockSize = (bytes[1] & 1) != 0;
    return true;
}

bool ContainerChecks::mp4BoxesSpanFile (juce::InputStream& stream, juce::int64 origin)
{
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;

    auto at = origin;
    for (int box = 0; box < kMaxBoxes && at < total; ++box)
    {
        uint8_t header[16];
        if (! stream.setPosition (at) || ! readExactly (stream, header, 8))
            return false;

        auto size = static_cast<juce::int64> (readBigEndian32 (header));
        if (size == 1) // the 64-bit size follows the type
        {
            if (! readExactly (stream, header + 8, 8))
                return false;
            size = static_cast<juce::int64> (static_cast<uint64_t> (readBigEndian32 (header + 8)) << 32
                                             | readBigEndian32 (header + 12));
        }
        else if (size == 0) // the last box, up to the end
            size = total - at;

        if (size < 8)
            return false;
        at += size;
    }

    return at == total;
}
} // namespace lathewise
