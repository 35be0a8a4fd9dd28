#pragma once

#include <juce_core/juce_core.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
}

// The FFmpeg functions the engine calls, by the library that exports them.
#define LATHEWISE_FFMPEG_FUNCTIONS(X)                                                                                  \
    X (avutil, av_channel_layout_copy)                                                                                 \
    X (avutil, av_channel_layout_default)                                                                              \
    X (avutil, av_crc)                                                                                                 \
    X (avutil, av_crc_get_table)                                                                                       \
    X (avutil, av_dict_free)                                                                                           \
    X (avutil, av_dict_get)                                                                                            \
    X (avutil, av_dict_set)                                                                                            \
    X (avutil, av_dict_set_int)                                                                                        \
    X (avutil, av_frame_alloc)                                                                                         \
    X (avutil, av_frame_free)                                                                                          \
    X (avutil, av_frame_get_buffer)                                                                                    \
    X (avutil, av_frame_make_writable)                                                                                 \
    X (avutil, av_frame_unref)                                                                                         \
    X (avutil, av_free)                                                                                                \
    X (avutil, av_freep)                                                                                               \
    X (avutil, av_get_bytes_per_sample)                                                                                \
    X (avutil, av_get_packed_sample_fmt)                                                                               \
    X (avutil, av_log_set_level)                                                                                       \
    X (avutil, av_malloc)                                                                                              \
    X (avutil, av_rescale_q)                                                                                           \
    X (avutil, av_sample_fmt_is_planar)                                                                                \
    X (avcodec, av_packet_alloc)                                                                                       \
    X (avcodec, av_packet_free)                                                                                        \
    X (avcodec, av_packet_rescale_ts)                                                                                  \
    X (avcodec, av_packet_unref)                                                                                       \
    X (avcodec, avcodec_alloc_context3)                                                                                \
    X (avcodec, avcodec_find_encoder_by_name)                                                                          \
    X (avcodec, avcodec_free_context)                                                                                  \
    X (avcodec, avcodec_open2)                                                                                         \
    X (avcodec, avcodec_parameters_from_context)                                                                       \
    X (avcodec, avcodec_parameters_to_context)                                                                         \
    X (avcodec, avcodec_receive_frame)                                                                                 \
    X (avcodec, avcodec_receive_packet)                                                                                \
    X (avcodec, avcodec_send_frame)                                                                                    \
    X (avcodec, avcodec_send_packet)                                                                                   \
    X (avformat, av_find_best_stream)                                                                                  \
    X (avformat, av_interleaved_write_frame)                                                                           \
    X (avformat, av_read_frame)                                                                                        \
    X (avformat, av_seek_frame)                                                                                        \
    X (avformat, av_write_trailer)                                                                                     \
    X (avformat, avformat_alloc_context)                                                                               \
    X (avformat, avformat_alloc_output_context2)                                                                       \
    X (avformat, avformat_close_input)                                                                                 \
    X (avformat, avformat_find_stream_info)                                                                            \
    X (avformat, avformat_free_context)                                                                                \
    X (avformat, avformat_new_stream)                                                                                  \
    X (avformat, avformat_open_input)                                                                                  \
    X (avformat, avformat_write_header)                                                                                \
    X (avformat, avio_alloc_context)                                                                                   \
    X (avformat, avio_closep)                                                                                          \
    X (avformat, avio_context_free)                                                                                    \
    X (avformat, avio_open)                                                                                            \
    X (avformat, avio_seek)

namespace lathewise
{
/** FFmpeg's libraries, opened the first time a compressed file is read or
    written instead of when the program starts. Linked in, they cost every run
    some 65 ms before main (they pull in well over a hundred shared libraries,
    video codecs and network stacks among them), which is a quarter of
    measuring a three-minute WAV and which a WAV-only job never needs.

    The libraries are the ones the engine was built against (their major
    versions name the files), and their log is silenced once loaded: the
    engine turns damaged-input complaints into its own messages. */
class FfmpegLibrary
{
public:
    /** The loaded libraries, or nullptr when one of them or one of the
        functions is missing. Safe from any thread; loads once. */
    static const FfmpegLibrary* get();

    /** The loaded libraries; only once get() has returned them. */
    static const FfmpegLibrary& api() { return *get(); }

    /** Why get() returns nullptr, naming the library (or function) that could
        not be opened, with the loader's reason; empty when it returns them. */
    static const juce::String& failure();

    /** Whether get() returns nullptr because memory or address space ran out
        while a library was being mapped (the loader's ENOMEM), not because a
        library or function is missing. */
    static bool ranOutOfMemory();

    /** Throws OutOfMemory, saying which library, when ranOutOfMemory(). */
    static void throwIfOutOfMemory();

    /** A result of FFmpeg's, returned as it is unless it is AVERROR(ENOMEM),
        how the libraries report a failed allocation: that is thrown as
        OutOfMemory, saying what was being done, instead of passing for damaged
        input or a failed write. */
    static int checkMemory (int result, const char* doing);

    /** An object FFmpeg allocated, or OutOfMemory when the allocation failed. */
    template <typename T> static T* checkMemory (T* allocated, const char* what)
    {
        if (allocated == nullptr)
            throwOutOfMemory (what);
        return allocated;
    }

    /** The file names of the three libraries get() opens. */
    struct Sonames
    {
        const char* avutil;
        const char* avcodec;
        const char* avformat;
    };

    /** The names of the libraries the engine was built against. */
    static Sonames builtAgainst();

    /** Makes get() open these files instead, so that a test can stand for a
        machine without one of the libraries; false (and no effect) once get()
        has run. The program itself never calls it. */
    static bool openInstead (const Sonames& names);

#define LATHEWISE_FFMPEG_POINTER(library, name) decltype (&::name) name = nullptr;
    LATHEWISE_FFMPEG_FUNCTIONS (LATHEWISE_FFMPEG_POINTER)
#undef LATHEWISE_FFMPEG_POINTER

private:
    /** The outcome of the one attempt to load: the libraries, or why not. */
    struct Loaded
    {
        const FfmpegLibrary* library = nullptr;
        juce::String why;
        bool outOfMemory = false;
    };

    static const Loaded& loaded();
    [[noreturn]] static void throwOutOfMemory (const char* doing);
    bool load (const Sonames& names, juce::String& why, bool& outOfMemory);
};

/** The loaded libraries, for the decoder and the encoder; reached only once
    FfmpegLibrary::get() has returned them. */
inline const FfmpegLibrary& ffmpeg()
{
    return FfmpegLibrary::api();
}
} // namespace lathewise
