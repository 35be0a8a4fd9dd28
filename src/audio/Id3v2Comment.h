#pragma once

#include <juce_core/juce_core.h>

namespace lathewise
{
/** The comment (COMM frame) of the ID3v2 tag at the start of an MP3, read
    apart from FFmpeg: its reader skips the frame lame writes (an empty UTF-16
    description without a byte-order mark), so every lame comment was lost. */
class Id3v2Comment
{
public:
    Id3v2Comment() = delete;

    /** The text of the first comment frame of an ID3v2.3 or 2.4 tag starting at
        origin, cut to the tag limit; empty when there is none or the tag uses
        unsynchronisation. The stream's position is left anywhere. */
    static juce::String read (juce::InputStream& stream, juce::int64 origin);

    /** A size as ID3v2 writes it in headers and v2.4 frames: four bytes of seven bits each. */
    static juce::int64 syncSafe (const uint8_t* bytes);
};
} // namespace lathewise
