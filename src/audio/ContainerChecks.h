#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** Exact checks of a compressed file's container, read from its bytes apart
    from the decoder: each answers false only when something in the file is
    provably wrong or missing, never from an estimate. Positions are relative
    to origin, where the file starts in the stream; the stream's position is
    left anywhere. */
class ContainerChecks
{
public:
    /** Every Ogg page in place: capture pattern, checksum, page sequence
        numbers without a gap in each logical stream, the last page of the
        file marked end-of-stream and nothing after it. */
    static bool oggPagesIntact (juce::InputStream& stream, juce::int64 origin);

    /** The first page of the first logical stream that states a granule
        position above zero also ends that stream: all of its audio lies on
        one page. */
    static bool oggAudioOnOnePage (juce::InputStream& stream, juce::int64 origin);

    /** The audio of an MP3 starts right after its ID3v2 tags (zero padding
        allowed) with an MPEG audio frame header at the stream's sample rate,
        not with junk the decoder would take for frames; from there whole
        frames of that version, layer and rate follow one another exactly to
        the tags at its end (ID3v1, APEv2, Lyrics3, an ID3v2 tag with a
        footer), none cut short; and where a Xing or Info header states the
        stream's size in bytes, the file holds exactly that many between. */
    static bool mp3StreamIntact (juce::InputStream& stream, juce::int64 origin, int sampleRate);

    /** The top-level boxes of an MP4 file follow one another exactly to the
        file's end: none cut short, nothing after the last. */
    static bool mp4BoxesSpanFile (juce::InputStream& stream, juce::int64 origin);

    /** A FLAC file's STREAMINFO (after any ID3v2 tags at its start) states
        a sample rate above zero, and the rate and channel count its frames
        decoded to. */
    static bool flacStreamInfoAgrees (juce::InputStream& stream, juce::int64 origin, int sampleRate, int channels);

    /** The number a FLAC frame header carries: the frame's index in a stream
        of fixed block size, the index of its first sample in one of variable
        block size (variableBlockSize tells which). False when the bytes do
        not start with a frame header's sync code and a valid number. */
    static bool flacFrameNumber (const uint8_t* bytes, int size, juce::int64& number, bool& variableBlockSize);

    /** Where the first byte after the ID3v2 tags at origin (none, one or
        several) lies; -1 when a tag claims more bytes than the stream holds. */
    static juce::int64 endOfId3v2Tags (juce::InputStream& stream, juce::int64 origin);

    /** The Ogg page checksum (polynomial 0x04c11db7, no reflection, initial 0)
        of a page taken with its checksum field as zero; running continues the
        checksum of the bytes before these. */
    static uint32_t oggChecksum (const uint8_t* bytes, size_t count, uint32_t running = 0);
};
} // namespace lathewise
