#include "WavLayout.h"

#include "TrackMetadata.h"
#include "io/Utf8Text.h"
#include "io/WavContainer.h"

namespace lathewise
{
namespace
{
// The other chunks handed on to the library's reader, at most: its metadata
// chunks are small, and a huge unknown chunk is nothing it reads.
constexpr juce::int64 kMaxOtherChunkBytes = 1 << 20;

// A file with more chunks than this is not a song from any known tool; the
// walk stops there rather than read millions of tiny chunk headers.
constexpr int kMaxChunks = 4096;

juce::String fourCharacters (const char* id)
{
    return juce::String::fromUTF8 (id, 4);
}

// A value's bytes read at most: enough for the longest kept text in UTF-8.
constexpr juce::int64 kMaxTagBytes = 4 * TrackMetadata::kMaxFieldCharacters;

/** Serves a header held in memory, then a range of the source. */
class PlainWavStream : public juce::InputStream
{
public:
    PlainWavStream (juce::MemoryBlock headerToUse, std::unique_ptr<juce::InputStream> sourceToUse,
                    juce::int64 dataStartToUse, juce::int64 dataBytesToUse)
        : header (std::move (headerToUse)), source (std::move (sourceToUse)), dataStart (dataStartToUse),
          dataBytes (dataBytesToUse)
    {
    }

    juce::int64 getTotalLength() override { return headerBytes() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64> (0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destination, int maxBytes) override
    {
        auto* out = static_cast<char*> (destination);
        int done = 0;

        if (position < headerBytes())
        {
            done = static_cast<int> (juce::jmin<juce::int64> (maxBytes, headerBytes() - position));
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, static_cast<size_t> (done));
            position += done;
        }

        const auto wanted = static_cast<int> (juce::jmin<juce::int64> (maxBytes - done, getTotalLength() - position));
        if (wanted > 0 && source->setPosition (dataStart + position - headerBytes()))
        {
            // Fewer bytes than the data chunk states show as a short read.
            const auto got = source->read (out + done, wanted);
            if (got > 0)
            {
                position += got;
                done += got;
            }
        }
        return done;
    }

private:
    juce::int64 headerBytes() const { return static_cast<juce::int64> (header.getSize()); }

    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    juce::int64 dataStart;
    juce::int64 dataBytes;
    juce::int64 position = 0;
};
} // namespace

WavLayout::Layout WavLayout::parse (juce::InputStream& stream)
{
    const auto origin = stream.getPosition();
    const auto total = stream.getTotalLength();
    bool haveData = false;
    bool secondData = false;
    bool isRf64 = false;

    // RF64 is the library's to read.
    const auto visit = [&] (const WavContainer::Chunk& chunk)
    {
        if (isRf64)
            return false;
        const auto length = static_cast<juce::int64> (chunk.size);
        char listType[4];
        if (chunk.is ("fmt ") && length >= WavContainer::Format::kMinBytes && format.isEmpty())
            stream.readIntoMemoryBlock (format, static_cast<ssize_t> (juce::jmin<juce::int64> (length, 64)));
        else if (chunk.is ("data") && haveData)
            secondData = true;
        else if (chunk.is ("data"))
        {
            haveData = true;
            dataStart = chunk.body();
            dataBytes = length;
        }
        else if (chunk.is ("LIST") && length >= 4 && stream.read (listType, 4) == 4
                 && fourCharacters (listType).equalsIgnoreCase ("INFO"))
            readInfo (stream, juce::jmin (chunk.body() + length, total));
        else if (! chunk.is ("fmt ") && ! chunk.is ("data") && chunk.body() + length <= total)
            keepOther ({chunk.start, WavContainer::kChunkHeaderBytes + length});
        return true;
    };

    const bool walked = WavContainer::walk (stream, isRf64, visit, kMaxChunks);
    stream.setPosition (origin);
    if (! walked || format.getSize() < WavContainer::Format::kMinBytes || ! haveData)
        return Layout::Other;

    // A second data chunk holds audio (the rest of the song, or another one)
    // that a reader of the first never plays.
    if (secondData)
        return Layout::Damaged;
    return mendFormat() ? Layout::Readable : Layout::Damaged;
}

bool WavLayout::mendFormat()
{
    using Format = WavContainer::Format;
    Format stated;
    stated.parse (format);

    // Plain samples come in whole frames of blockAlign bytes: a data chunk
    // ending inside one has lost the rest of it, or a reader would drop it.
    const bool plainSamples =
        stated.tag == Format::kPcm || stated.tag == Format::kFloat || stated.tag == Format::kExtensible;
    bool damaged = plainSamples && ! stated.holdsWholeFrames (static_cast<juce::uint64> (dataBytes));

    if ((stated.tag == Format::kPcm || stated.tag == Format::kExtensible) && stated.hasWholeContainers())
    {
        // An extensible format's valid bits (0: not stated) lie within the container too.
        damaged = damaged || ! stated.fitsContainers();

        // The valid bits are the top bits of each container word: reading the
        // word whole reads the sample exactly, the unused low bits being zero.
        // A damaged file's reader opens all the same, so that the damage is
        // told after the source's limits.
        const int containerBits = stated.containerBits();
        auto* bytes = static_cast<uint8_t*> (format.getData());
        bytes[14] = static_cast<uint8_t> (containerBits & 0xff);
        bytes[15] = static_cast<uint8_t> (containerBits >> 8);
    }
    return ! damaged;
}

void WavLayout::keepOther (Chunk chunk)
{
    juce::int64 kept = 0;
    for (const auto& other : others)
        kept += other.bytes;
    if (kept + chunk.bytes <= kMaxOtherChunkBytes)
        others.push_back (chunk);
}

void WavLayout::readInfo (juce::InputStream& stream, juce::int64 end)
{
    const auto visit = [&] (const WavContainer::Chunk& entry)
    {
        juce::MemoryBlock value;
        const auto kept =
            juce::jmin<juce::int64> (static_cast<juce::int64> (entry.size), end - entry.body(), kMaxTagBytes);
        if (kept > 0 && stream.readIntoMemoryBlock (value, static_cast<ssize_t> (kept)) > 0)
        {
            const auto key = Utf8Text::fromBytes (entry.id, 4);
            if (! info.containsKey (key))
                info.set (key, TrackMetadata::bounded (
                                   Utf8Text::fromBytes (static_cast<const char*> (value.getData()), value.getSize())));
        }
        return true;
    };
    WavContainer::walkRange (stream, stream.getPosition(), end, visit, kMaxChunks);
}

std::unique_ptr<juce::InputStream> WavLayout::createPlainStream (std::unique_ptr<juce::InputStream> source) const
{
    juce::MemoryOutputStream header;
    const auto formatBytes = static_cast<int> (format.getSize());
    const auto pad = formatBytes & 1;

    header.write ("RIFF", 4);
    header.writeInt (0); // set below
    header.write ("WAVE", 4);
    header.write ("fmt ", 4);
    header.writeInt (formatBytes);
    header.write (format.getData(), format.getSize());
    if (pad != 0)
        header.writeByte (0);

    for (const auto& other : others)
    {
        if (source->setPosition (other.start) && header.writeFromInputStream (*source, other.bytes) == other.bytes)
        {
            if ((other.bytes & 1) != 0)
                header.writeByte (0);
        }
    }

    header.write ("data", 4);
    header.writeInt (static_cast<int> (static_cast<uint32_t> (dataBytes)));

    auto bytes = header.getMemoryBlock();
    const auto riffBytes = static_cast<juce::int64> (bytes.getSize()) - WavContainer::kChunkHeaderBytes + dataBytes;
    const auto riffSize = static_cast<uint32_t> (juce::jmin<juce::int64> (riffBytes, 0xffffffff));
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t> (4 + i)] = static_cast<char> ((riffSize >> (8 * i)) & 0xff);

    return std::make_unique<PlainWavStream> (std::move (bytes), std::move (source), dataStart, dataBytes);
}
} // namespace lathewise
