#include "Mp4SampleTables.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace lathewise
{
namespace
{
// A file of more boxes than this in one place is not a song; the walk stops.
constexpr int kMaxBoxes = 100000;

// The bytes read ahead: the tables are read a few bytes at a time.
constexpr int kWalkBufferBytes = 1 << 16;

// A sample table longer than this (in bytes) belongs to no song the engine
// accepts: more than a hundred times the packets of its longest source.
constexpr juce::int64 kMaxTableBytes = juce::int64{1} << 28;

uint32_t readBigEndian32 (const uint8_t* bytes)
{
    return static_cast<uint32_t> (bytes[0]) << 24 | static_cast<uint32_t> (bytes[1]) << 16
           | static_cast<uint32_t> (bytes[2]) << 8 | static_cast<uint32_t> (bytes[3]);
}

bool readExactly (juce::InputStream& stream, void* destination, int count)
{
    return count == 0 || stream.read (destination, count) == count;
}

/** One box of an MP4 file: its type and where its body lies. */
struct Mp4Box
{
    char type[4];
    juce::int64 body;
    juce::int64 end;

    bool is (const char* name) const { return std::memcmp (type, name, 4) == 0; }
};

/** Calls visit (box) for each box from `from` up to `to`; false when a box
    overruns them or visit returns false. Fewer than eight bytes left at the
    end (a terminator some writers add) are no box. */
template <typename Visit>
bool forEachMp4Box (juce::InputStream& stream, juce::int64 from, juce::int64 to, Visit&& visit)
{
    auto at = from;
    for (int box = 0; box < kMaxBoxes && to - at >= 8; ++box)
    {
        uint8_t header[16];
        if (! stream.setPosition (at) || ! readExactly (stream, header, 8))
            return false;

        auto size = static_cast<juce::int64> (readBigEndian32 (header));
        int headerBytes = 8;
        if (size == 1)
        {
            if (! readExactly (stream, header + 8, 8))
                return false;
            size = static_cast<juce::int64> (static_cast<uint64_t> (readBigEndian32 (header + 8)) << 32
                                             | readBigEndian32 (header + 12));
            headerBytes = 16;
        }
        else if (size == 0)
            size = to - at;

        if (size < headerBytes || size > to - at)
            return false;

        Mp4Box found{{}, at + headerBytes, at + size};
        std::memcpy (found.type, header + 4, 4);
        if (! visit (found))
            return false;
        at += size;
    }
    return true;
}

/** The fields of a full box's body after its version and flags, as unsigned
    big-endian numbers read in turn. */
struct Mp4Fields
{
    juce::MemoryBlock bytes;
    size_t at = 4;
    bool ok = true;

    Mp4Fields (juce::InputStream& stream, const Mp4Box& box)
    {
        const auto size = box.end - box.body;
        ok = size >= 4 && size <= kMaxTableBytes && stream.setPosition (box.body)
             && stream.readIntoMemoryBlock (bytes, static_cast<ssize_t> (size)) == static_cast<size_t> (size);
    }

    int version() const { return ok ? static_cast<const uint8_t*> (bytes.getData())[0] : -1; }

    uint64_t next (int byteCount)
    {
        if (! ok || at + static_cast<size_t> (byteCount) > bytes.getSize())
        {
            ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < byteCount; ++i)
            value = value << 8 | static_cast<const uint8_t*> (bytes.getData())[at++];
        return value;
    }

    /** A count of entries of entryBytes each that the box really holds. */
    uint64_t count (int entryBytes)
    {
        const auto n = next (4);
        ok = ok && n <= (bytes.getSize() - at) / static_cast<size_t> (entryBytes);
        return ok ? n : 0;
    }
};

/** What one track's tables state. */
struct Mp4Track
{
    bool sound = false;
    bool tables = false; // a sample table box was found
    uint64_t mediaTimescale = 0;
    uint64_t sttsSamples = 0;
    uint64_t sttsTicks = 0;
    uint64_t sizedSamples = 0;
    uint64_t chunks = 0;
    uint64_t descriptions = 0;
    std::vector<std::array<uint64_t, 3>> chunkRuns;      // first chunk, samples per chunk, description
    std::vector<std::pair<juce::int64, uint64_t>> edits; // media time, duration in the movie's ticks
    bool readable = true;

    bool read (juce::InputStream& stream, const Mp4Box& box);
    bool agrees (uint64_t movieTimescale) const;
    uint64_t chunkRunSamples() const;
};

bool Mp4Track::read (juce::InputStream& stream, const Mp4Box& box)
{
    if (box.is ("mdia") || box.is ("minf") || box.is ("edts"))
        return forEachMp4Box (stream, box.body, box.end, [&] (const Mp4Box& inner) { return read (stream, inner); });
    if (box.is ("stbl"))
    {
        tables = true;
        return forEachMp4Box (stream, box.body, box.end, [&] (const Mp4Box& inner) { return read (stream, inner); });
    }

    const bool known = box.is ("hdlr") || box.is ("mdhd") || box.is ("elst") || box.is ("stts") || box.is ("stsz")
                       || box.is ("stz2") || box.is ("stsc") || box.is ("stco") || box.is ("co64") || box.is ("stsd");
    if (! known)
        return true;

    Mp4Fields f (stream, box);
    const bool wide = f.version() == 1;
    if (box.is ("hdlr"))
    {
        f.next (4);
        // A QuickTime file's media information has a data handler too.
        sound = sound || f.next (4) == 0x736f756e; // "soun"
    }
    else if (box.is ("mdhd"))
    {
        f.next (wide ? 16 : 8); // creation and modification times
        mediaTimescale = f.next (4);
    }
    else if (box.is ("elst"))
        for (auto n = f.count (wide ? 20 : 12); n > 0 && f.ok; --n)
        {
            const auto duration = f.next (wide ? 8 : 4);
            const auto time = f.next (wide ? 8 : 4);
            f.next (4); // rate
            const auto mediaTime = wide ? static_cast<juce::int64> (time) : static_cast<int32_t> (time);
            edits.emplace_back (mediaTime, duration);
        }
    else if (box.is ("stts"))
        for (auto n = f.count (8); n > 0 && f.ok; --n)
        {
            // At most 2^32 runs of 2^32 samples of 2^32 ticks: the sums
            // saturate rather than wrap.
            const auto samples = f.next (4);
            const auto ticks = samples * f.next (4);
            constexpr auto kMost = std::numeric_limits<uint64_t>::max();
            sttsSamples = juce::jmin (kMost - samples, sttsSamples) + samples;
            sttsTicks = juce::jmin (kMost - ticks, sttsTicks) + ticks;
        }
    else if (box.is ("stsz"))
    {
        const auto size = f.next (4);
        sizedSamples = size == 0 ? f.count (4) : f.next (4);
    }
    else if (box.is ("stz2"))
    {
        const auto fieldBits = f.next (4) & 0xff;
        const auto n = f.next (4);
        f.ok = f.ok && (fieldBits == 4 || fieldBits == 8 || fieldBits == 16)
               && (n * fieldBits + 7) / 8 <= f.bytes.getSize() - f.at;
        sizedSamples = n;
    }
    else if (box.is ("stsc"))
        for (auto n = f.count (12); n > 0 && f.ok; --n)
        {
            const auto first = f.next (4);
            const auto perChunk = f.next (4);
            chunkRuns.push_back ({first, perChunk, f.next (4)});
        }
    else if (box.is ("stco"))
        chunks = f.count (4);
    else if (box.is ("co64"))
        chunks = f.count (8);
    else if (box.is ("stsd"))
        descriptions = f.next (4);

    readable = readable && f.ok;
    return true;
}

uint64_t Mp4Track::chunkRunSamples() const
{
    uint64_t samples = 0;
    for (size_t i = 0; i < chunkRuns.size(); ++i)
    {
        const auto& run = chunkRuns[i];
        const auto next = i + 1 < chunkRuns.size() ? chunkRuns[i + 1][0] : chunks + 1;
        const bool valid = (i > 0 || run[0] == 1) && run[0] <= chunks && next > run[0] && run[1] > 0 && run[2] >= 1
                           && run[2] <= descriptions;

        // Counting stops past the sizes table's count: no sum overflows.
        const auto runChunks = next - run[0];
        if (! valid || runChunks > (sizedSamples - samples) / run[1])
            return std::numeric_limits<uint64_t>::max();
        samples += runChunks * run[1];
    }
    return samples;
}

bool Mp4Track::agrees (uint64_t movieTimescale) const
{
    if (! sound)
        return true;
    if (! readable || ! tables || mediaTimescale == 0 || sttsSamples != sizedSamples
        || chunkRunSamples() != sizedSamples)
        return false;

    // Each edit's media time plus its duration (rounded to the movie's ticks
    // by the writer) must lie within the media: widened so that no product
    // of 64-bit times and 32-bit timescales overflows.
    using Wide = unsigned __int128;
    for (const auto& [mediaTime, duration] : edits)
    {
        if (mediaTime == -1)
            continue; // an empty edit: silence, no media
        if (mediaTime < 0 || movieTimescale == 0)
            return false;
        const auto needed =
            static_cast<Wide> (mediaTime) * movieTimescale + static_cast<Wide> (duration) * mediaTimescale;
        const auto held = static_cast<Wide> (sttsTicks) * movieTimescale + mediaTimescale;
        if (needed > held)
            return false;
    }
    return true;
}
} // namespace

bool Mp4SampleTables::agree (juce::InputStream& stream, juce::int64 origin)
{
    const auto total = stream.getTotalLength();
    if (total < 0)
        return true;

    juce::BufferedInputStream buffered (&stream, kWalkBufferBytes, false);
    uint64_t movieTimescale = 0;
    bool fragmented = false;
    std::vector<Mp4Track> tracks;

    const auto readMovie = [&] (const Mp4Box& box)
    {
        if (box.is ("mvhd"))
        {
            Mp4Fields f (buffered, box);
            f.next (f.version() == 1 ? 16 : 8);
            movieTimescale = f.next (4);
        }
        else if (box.is ("mvex"))
            fragmented = true;
        else if (box.is ("trak"))
        {
            tracks.emplace_back();
            return forEachMp4Box (buffered, box.body, box.end,
                                  [&] (const Mp4Box& inner) { return tracks.back().read (buffered, inner); });
        }
        return true;
    };

    const bool walked =
        forEachMp4Box (buffered, origin, total,
                       [&] (const Mp4Box& box)
                       { return ! box.is ("moov") || forEachMp4Box (buffered, box.body, box.end, readMovie); });
    if (! walked)
        return false;
    if (fragmented)
        return true;

    for (const auto& track : tracks)
        if (! track.agrees (movieTimescale))
            return false;
    return true;
}
} // namespace lathewise
