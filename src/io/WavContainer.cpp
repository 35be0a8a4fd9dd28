/*
 * Steps through a WAV stream header by header and judges whether its audio is complete. The walk
 * reads a header, hands the chunk to a callback with the stream at the body, then seeks by the
 * stated size alone, so a callback may read as much or as little as it likes. In RF64 files the
 * data size is remembered from an earlier ds64 chunk. The completeness check collects the data
 * size and the parsed format during that walk and compares them once it has ended.
 */
#include "WavContainer.h"

namespace lathewise
{
namespace
{
constexpr juce::int64 kRiffHeaderBytes = 12;
constexpr juce::uint32 kRf64SizePlaceholder = 0xffffffffu;
constexpr juce::uint32 kMinDs64Bytes = 28;

// Of a format chunk's body: what parse reads at most, and where an extensible
// format's valid bits per sample lie.
constexpr int kMaxFormatBytes = 64;
constexpr int kMinExtensibleBytes = 24;
constexpr int kValidBitsOffset = 18;

int le16 (const juce::MemoryBlock& bytes, size_t at)
{
    // The uint8_t casts keep a signed char from being sign-extended: bytes FE FF give 0xFE |
    // 0xFF00 = 0xFFFE, the value of kExtensible, not a negative number.
    return static_cast<uint8_t> (bytes[at]) | static_cast<uint8_t> (bytes[at + 1]) << 8;
}

bool readChunkHeader (juce::InputStream& in, juce::int64 at, WavContainer::Chunk& chunk)
{
    if (! in.setPosition (at) || in.read (chunk.id, 4) != 4)
        return false;
    chunk.start = at;
    chunk.size = static_cast<juce::uint32> (in.readInt());
    return true;
}
} // namespace

bool WavContainer::Chunk::is (const char* fourCharacters) const noexcept
{
    return std::memcmp (id, fourCharacters, 4) == 0;
}

// A header at 12 with size 5 has its body at 20 and the next header at 20 + 6 = 26.
juce::int64 WavContainer::Chunk::next() const noexcept
{
    // Chunks of odd length are followed by a pad byte.
    return body() + static_cast<juce::int64> (size + (size & 1u));
}

bool WavContainer::walk (juce::InputStream& in, bool& isRf64, const Visit& visit, int maxChunks)
{
    const auto origin = in.getPosition();
    const auto total = in.getTotalLength();
    char riff[4], wave[4];
    if (total < origin + kRiffHeaderBytes || in.read (riff, 4) != 4)
        return false;
    isRf64 = std::memcmp (riff, "RF64", 4) == 0;
    if (! isRf64 && std::memcmp (riff, "RIFF", 4) != 0)
        return false;
    in.readInt(); // the RIFF size: often wrong, the walk goes to the stream's end
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return false;

    juce::uint64 rf64DataSize = 0;
    Chunk chunk{};
    auto at = in.getPosition();
    for (int count = 0; count < maxChunks && at + kChunkHeaderBytes <= total; ++count)
    {
        if (! readChunkHeader (in, at, chunk))
            break;
        // Relies on ds64 coming before data; otherwise rf64DataSize is still 0 and the chunk is
        // visited as empty.
        if (isRf64 && chunk.is ("data") && chunk.size == kRf64SizePlaceholder)
            chunk.size = rf64DataSize;
        if (isRf64 && chunk.is ("ds64") && chunk.size >= kMinDs64Bytes)
        {
            in.readInt64(); // RIFF size
            rf64DataSize = static_cast<juce::uint64> (in.readInt64());
            // The two reads above moved the stream on by 16 bytes, but visit expects it at the
            // body's start.
            in.setPosition (chunk.body());
        }
        if (! visit (chunk))
            return false;
        at = chunk.next();
    }
    // Also reached when maxChunks ran out or a header could not be read, so true does not mean
    // that a particular chunk was found.
    return true;
}

void WavContainer::walkRange (juce::InputStream& in, juce::int64 start, juce::int64 end, const Visit& visit,
                              int maxChunks)
{
    Chunk chunk{};
    auto at = start;
    for (int count = 0; count < maxChunks && at + kChunkHeaderBytes <= end; ++count)
    {
        if (! readChunkHeader (in, at, chunk) || ! visit (chunk))
            return;
        at = chunk.next();
    }
}

bool WavContainer::Format::parse (const juce::MemoryBlock& body)
{
    if (body.getSize() < kMinBytes)
        return false;
    tag = le16 (body, 0);
    channels = le16 (body, 2);
    blockAlign = le16 (body, 12);
    bitsPerSample = le16 (body, 14);
    validBits = tag == kExtensible && body.getSize() >= kMinExtensibleBytes ? le16 (body, kValidBitsOffset) : 0;
    return true;
}

// Must hold before containerBits is called, which divides by channels. Stereo with a blockAlign of
// 6 gives 24-bit containers; a blockAlign of 5 cannot be split in two.
bool WavContainer::Format::hasWholeContainers() const noexcept
{
    return channels > 0 && blockAlign > 0 && blockAlign % channels == 0;
}

bool WavContainer::Format::fitsContainers() const noexcept
{
    return bitsPerSample <= containerBits() && validBits <= containerBits();
}

bool WavContainer::Format::holdsWholeFrames (juce::uint64 dataBytes) const noexcept
{
    return bitsPerSample > 0 && blockAlign > 0 && dataBytes % static_cast<juce::uint64> (blockAlign) == 0;
}

bool WavContainer::hasCompleteDataChunk (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto fileSize = in.getTotalLength();
    juce::uint64 dataBytes = 0;
    bool haveData = false;
    Format format;
    bool haveFormat = false;

    // Every chunk is walked to the end: a second data chunk is audio no
    // reader of the first one plays.
    const auto visit = [&] (const Chunk& chunk)
    {
        // The walk visits a chunk only if its whole header lies in the stream, so the difference
        // is never negative and the cast cannot wrap: a body at 44 in a file of 1000 bytes may
        // state at most 956.
        if (chunk.size > static_cast<juce::uint64> (fileSize - chunk.body()))
            return false;
        if (chunk.is ("data"))
        {
            if (haveData)
                return false;
            haveData = true;
            dataBytes = chunk.size;
        }
        else if (chunk.is ("fmt ") && ! haveFormat)
        {
            juce::MemoryBlock body;
            in.readIntoMemoryBlock (body,
                                    static_cast<ssize_t> (juce::jmin<juce::uint64> (chunk.size, kMaxFormatBytes)));
            // A format chunk too short to parse leaves haveFormat false, so a later one may still
            // serve; once one has parsed, further ones are ignored.
            haveFormat = format.parse (body);
        }
        return true;
    };
    bool isRf64 = false;
    if (! walk (in, isRf64, visit))
        return false;

    // The data chunk holds whole frames: a partial one is a sample cut off.
    return haveData && dataBytes != 0 && haveFormat && format.hasWholeContainers() && format.fitsContainers()
           && format.holdsWholeFrames (dataBytes);
}
} // namespace lathewise
