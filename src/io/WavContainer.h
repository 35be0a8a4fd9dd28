#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>

namespace lathewise
{
/** The chunk structure of RIFF/WAVE and RF64 files, walked in one place for
    the loader (which rearranges a source's chunks for the audio library) and
    for the delivery check.

    hasCompleteDataChunk checks a delivered WAV before it is decoded: exactly
    one data chunk must exist, be non-empty, lie wholly inside the file and
    hold whole frames of the format chunk's sample size (at least one bit, its
    valid bits within the container), and no chunk may claim more bytes than
    remain. Catches a truncated write that a decoder would silently pad with
    zeros, and audio a reader would drop. */
class WavContainer
{
public:
    static constexpr juce::int64 kChunkHeaderBytes = 8;

    /** A chunk as its header states it. */
    struct Chunk
    {
        char id[4];
        juce::int64 start; // of its header
        juce::uint64 size; // of its body as stated; an RF64 data chunk's from the ds64 chunk

        bool is (const char* fourCharacters) const noexcept;
        juce::int64 body() const noexcept { return start + kChunkHeaderBytes; }
        /** Where the next chunk's header starts, after this one's pad byte. */
        juce::int64 next() const noexcept;
    };

    /** Called for each chunk, the stream at its body; false stops the walk. */
    using Visit = std::function<bool (const Chunk&)>;

    /** Walks the chunks of the RIFF/WAVE or RF64 file at the stream's position
        to the end of the stream (the RIFF size is not trusted), at most
        maxChunks of them. False when the stream does not start as such a file
        or visit stopped the walk; isRf64 tells which header it has. */
    static bool walk (juce::InputStream& in, bool& isRf64, const Visit& visit,
                      int maxChunks = std::numeric_limits<int>::max());

    /** Walks chunks (the entries of a LIST) from start up to end, at most
        maxChunks of them. */
    static void walkRange (juce::InputStream& in, juce::int64 start, juce::int64 end, const Visit& visit,
                           int maxChunks);

    /** The sizes a format chunk states, in bytes and bits. */
    struct Format
    {
        static constexpr int kMinBytes = 16;
        static constexpr int kPcm = 1;
        static constexpr int kFloat = 3;
        static constexpr int kExtensible = 0xfffe;

        int tag = 0;
        int channels = 0;
        int blockAlign = 0;
        int bitsPerSample = 0;
        int validBits = 0; // an extensible format's; 0 when not stated

        /** From a format chunk's body; false when it is too short. */
        bool parse (const juce::MemoryBlock& body);

        /** Whether frames split into equal sample containers. */
        bool hasWholeContainers() const noexcept;
        /** The bits of each sample's container; only with whole containers. */
        int containerBits() const noexcept { return 8 * blockAlign / channels; }
        /** Whether the sample size and the valid bits lie within the container. */
        bool fitsContainers() const noexcept;
        /** Whether dataBytes hold whole frames of samples of at least one bit. */
        bool holdsWholeFrames (juce::uint64 dataBytes) const noexcept;
    };

    static bool hasCompleteDataChunk (const juce::File& file);
};
} // namespace lathewise
