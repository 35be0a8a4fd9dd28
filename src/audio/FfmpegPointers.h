#pragma once

#include <memory>

struct AVIOContext;
struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace lathewise
{
/** Owners of the objects FFmpeg allocates, for the decoder and the encoder
    alike: each frees its object through the loaded libraries (see ffmpeg()),
    so they are only ever filled once FfmpegLibrary::get() has returned them.
    The FFmpeg headers stay out of the headers that hold them. */
struct FfmpegPointers
{
    /** A custom I/O context and the buffer it owns. */
    struct IoContextFree
    {
        void operator() (AVIOContext* io) const;
    };

    /** A demuxer's context, opened with avformat_open_input. */
    struct InputClose
    {
        void operator() (AVFormatContext* format) const;
    };

    /** A muxer's context and the file it writes, closed as it stands. */
    struct OutputFree
    {
        void operator() (AVFormatContext* format) const;
    };

    struct CodecContextFree
    {
        void operator() (AVCodecContext* codec) const;
    };

    struct PacketFree
    {
        void operator() (AVPacket* packet) const;
    };

    struct FrameFree
    {
        void operator() (AVFrame* frame) const;
    };

    using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;
    using Input = std::unique_ptr<AVFormatContext, InputClose>;
    using Output = std::unique_ptr<AVFormatContext, OutputFree>;
    using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
    using Packet = std::unique_ptr<AVPacket, PacketFree>;
    using Frame = std::unique_ptr<AVFrame, FrameFree>;
};
} // namespace lathewise
