#pragma once

#include <juce_core/juce_core.h>

struct AVPacket;

namespace lathewise
{
class FfmpegStreamDecoder;

/** The decode of a FLAC song in two halves, one per core (see
    FfmpegStreamDecoder): the second half from a seek to the middle, meeting
    the first on a frame both decoded identically. */
struct FfmpegHalvesDecode
{
    /** Decodes head's stream in halves; head's packet is the first half's.
        False when the halves could not be set up or did not meet (or the
        first half was damaged): the stream is then decoded again, whole. */
    static bool run (FfmpegStreamDecoder& head, const juce::StringArray& demuxers, AVPacket* packet);

private:
    static bool startAtMiddle (FfmpegStreamDecoder& tail, const FfmpegStreamDecoder& head, AVPacket* packet);
};
} // namespace lathewise
