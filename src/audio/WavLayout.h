#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace lathewise
{
/** The chunks of a RIFF/WAVE file, read from its chunk list, and the same
    audio presented in the plain layout the audio library's WAV reader
    understands: format chunk first, the data chunk last, the other chunks it
    reads for metadata between them.

    This mends what that reader gets wrong in valid files: a data chunk before
    the format chunk (it sees no frames), a sample size below its container
    (12 bits in 16, 20 in 24, 24 in 32: the valid bits are the top bits of each
    container word, so the word is read whole), and INFO entries of odd length
    (it skips no pad byte and loses every entry after one). The INFO entries are
    read here instead, each value cut to TrackMetadata::kMaxFieldCharacters. */
class WavLayout
{
public:
    enum class Layout
    {
        Other,    // not a RIFF/WAVE file with a format and a data chunk (RF64 included, which the library reads itself)
        Damaged,  // no reading of it is right: no sample size, one larger than its container, a data chunk
                  // ending inside a frame, or a second data chunk
        Readable, // createPlainStream gives the audio in the plain layout
    };

    /** Reads the chunk list from the stream's position. */
    Layout parse (juce::InputStream& stream);

    /** A stream of the plain layout over source, which must be the stream
        parse read (it is positioned as needed). */
    std::unique_ptr<juce::InputStream> createPlainStream (std::unique_ptr<juce::InputStream> source) const;

    /** The INFO entries under their four-letter identifiers, in file order. */
    const juce::StringPairArray& getInfo() const noexcept { return info; }

private:
    struct Chunk
    {
        juce::int64 start; // of its header, in the source
        juce::int64 bytes; // header and body, without the pad byte
    };

    bool mendFormat();
    void readInfo (juce::InputStream& stream, juce::int64 end);
    void keepOther (Chunk chunk);

    juce::MemoryBlock format;  // the format chunk's body, sample size mended
    std::vector<Chunk> others; // kept for the library's reader (broadcast, cue, sampler...)
    juce::int64 dataStart = 0; // offset of the audio in the source
    juce::int64 dataBytes = 0; // what the data chunk header states
    juce::StringPairArray info;
};
} // namespace lathewise
