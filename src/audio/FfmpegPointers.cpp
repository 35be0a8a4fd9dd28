/*
 * Each deleter hands its object to FFmpeg's matching free or close function. Apart from
 * avformat_free_context, these take the pointer's address and null it, which here clears only the
 * deleter's own parameter.
 */
#include "FfmpegPointers.h"

#include "FfmpegLibrary.h"

namespace lathewise
{
void FfmpegPointers::IoContextFree::operator() (AVIOContext* io) const
{
    // avio_context_free leaves the buffer allocated, so it is freed first, and through io because
    // libavformat may have replaced the one it was given.
    if (io != nullptr)
        ffmpeg().av_freep (&io->buffer);
    ffmpeg().avio_context_free (&io);
}

void FfmpegPointers::InputClose::operator() (AVFormatContext* format) const
{
    ffmpeg().avformat_close_input (&format);
}

void FfmpegPointers::OutputFree::operator() (AVFormatContext* format) const
{
    // An unfinished file is closed as it is; its writer's caller discards it.
    if (format->pb != nullptr)
        ffmpeg().avio_closep (&format->pb);
    ffmpeg().avformat_free_context (format);
}

void FfmpegPointers::CodecContextFree::operator() (AVCodecContext* codec) const
{
    ffmpeg().avcodec_free_context (&codec);
}

void FfmpegPointers::PacketFree::operator() (AVPacket* packet) const
{
    ffmpeg().av_packet_free (&packet);
}

void FfmpegPointers::FrameFree::operator() (AVFrame* frame) const
{
    ffmpeg().av_frame_free (&frame);
}
} // namespace lathewise
