#include "FfmpegHalvesDecode.h"

#include "FfmpegLibrary.h"
#include "FfmpegStreamDecoder.h"

#include "core/BlockPipeline.h"

#include <limits>

namespace lathewise
{
/** FLAC frames decode independently, so the second half of a song is decoded
    on the second core from a seek to its middle while head decodes
    the first half, both into the song's one buffer. The halves must meet
    exactly: head decodes up to the frame the other one started with,
    and that frame, sample for sample, must be the one the other placed by its
    timestamp. False when the halves could not be set up or did not meet (or
    the first half was damaged): the stream is then decoded again, whole. */
bool FfmpegHalvesDecode::run (FfmpegStreamDecoder& head, const juce::StringArray& demuxers, AVPacket* packet)
{
    // The first frame fixes the format and sizes the buffer for the song.
    head.decodeUntil (packet, 1);
    if (head.damaged || head.capReached || head.ended || head.frames == 0)
        return false;
    head.growable = false;

    head.bridge.share (head.streamLock);
    FfmpegStreamDecoder tail (head.reader, head.samples, head.cancel, true);
    tail.partnerHalted = &head.halted;
    tail.bridge.join (head.bridge);
    FfmpegPointers::Packet tailPacket (ffmpeg().av_packet_alloc());
    if (tailPacket == nullptr || ! tail.openContainer (demuxers) || ! startAtMiddle (tail, head, tailPacket.get()))
        return false;

    head.seam = tail.seam;
    head.seamPosition = tail.seamPosition;
    head.seamLength = static_cast<int> (tail.frames - tail.seam);
    if (head.seam <= head.frames)
        return false;

    constexpr auto kToTheEnd = std::numeric_limits<juce::int64>::max();
    BlockPipeline::runSideBySide ([&] { tail.decodeUntil (tailPacket.get(), kToTheEnd); },
                                  [&] { head.decodeUntil (packet, kToTheEnd); });
    if (head.halted.load())
        return true; // stopped on request: damaged, and not to be decoded again
    if (! head.stopped || ! head.seamMatches)
        return false;

    head.damaged = tail.damaged;
    head.capReached = tail.capReached;
    head.ended = tail.ended;
    head.frames = tail.frames;
    head.packets += tail.packets;
    head.packetTicks += tail.packetTicks;
    head.decodedInHalves = true;
    return true;
}

/** Opens the second half: the first decoder's format and buffer, a seek to
    the middle, and the first frame decoded there placed by its timestamp. */
bool FfmpegHalvesDecode::startAtMiddle (FfmpegStreamDecoder& tail, const FfmpegStreamDecoder& head, AVPacket* packet)
{
    tail.outputRate = head.outputRate;
    tail.outputChannels = head.outputChannels;
    tail.outputFormat = head.outputFormat;
    tail.channelData = head.channelData;
    tail.growable = false;
    tail.placeByTimestamp = true;

    if (tail.audio->duration == AV_NOPTS_VALUE || tail.audio->duration <= 0
        || ffmpeg().av_seek_frame (tail.format.get(), tail.audio->index, tail.audio->duration / 2, AVSEEK_FLAG_BACKWARD)
               < 0)
        return false;

    tail.decodeUntil (packet, 1);
    return ! tail.damaged && ! tail.placeByTimestamp && tail.seam >= 0 && tail.frames > tail.seam;
}
} // namespace lathewise
