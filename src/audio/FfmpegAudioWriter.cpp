// Encoding for delivery: one encoder frame is filled from the writes and
// handed to libavcodec when full; the muxer writes the packets as they come.
// Encoder delay and end padding are the muxer's to state (LAME header, MP4
// edit list), so nothing here pads or trims the song.
#include "FfmpegAudioWriter.h"

#include "ContainerChecks.h"
#include "FfmpegLibrary.h"

#include <algorithm>
#include <cstring>

namespace lathewise
{
namespace
{
constexpr int kChannels = 2;

struct CodecChoice
{
    const char* encoder;
    const char* muxer;
    const char* label;
    const char* unavailableMessage;
};

CodecChoice choiceFor (FfmpegAudioWriter::Codec codec)
{
    switch (codec)
    {
    case FfmpegAudioWriter::Codec::Aac:
        // "ipod" is the MP4 muxer that brands the file M4A.
        return {"aac", "ipod", "AAC", FfmpegAudioWriter::kAacUnavailableMessage};
    case FfmpegAudioWriter::Codec::Flac:
        return {"flac", "flac", "FLAC", FfmpegAudioWriter::kFlacUnavailableMessage};
    case FfmpegAudioWriter::Codec::Mp3:
        break;
    }
    return {"libmp3lame", "mp3", "MP3", FfmpegAudioWriter::kMp3UnavailableMessage};
}

AVSampleFormat sampleFormatFor (const FfmpegAudioWriter::Setup& setup)
{
    if (setup.codec != FfmpegAudioWriter::Codec::Flac)
        return AV_SAMPLE_FMT_FLTP;
    return setup.bitsPerSample <= 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
}

/** count frames of the library's left-justified 32-bit samples from first,
    shifted right by shift bits, into an interleaved frame from frame at; a
    channel the caller does not give is silent. */
template <typename Sample, int shift> void interleave (uint8_t* data, int at, const int** samples, int first, int count)
{
    auto* dest = reinterpret_cast<Sample*> (data) + at * kChannels;
    for (int i = 0; i < count; ++i)
        for (int ch = 0; ch < kChannels; ++ch)
            dest[i * kChannels + ch] =
                samples[ch] != nullptr ? static_cast<Sample> (samples[ch][first + i] >> shift) : 0;
}

void setTag (AVDictionary** tags, const char* key, const juce::String& value)
{
    if (value.isNotEmpty())
        ffmpeg().av_dict_set (tags, key, value.toRawUTF8(), 0);
}

uint32_t bigEndian32 (const uint8_t* bytes)
{
    return (uint32_t (bytes[0]) << 24) | (uint32_t (bytes[1]) << 16) | (uint32_t (bytes[2]) << 8) | bytes[3];
}

/** FFmpeg's MP3 muxer takes the LAME header's end padding from the encoder's
    last packet alone. When a song ends within a few dozen frames after an MP3
    frame boundary, the encoder's flush ends with a frame that is all padding
    after one that is partly padding, and the stated padding is short by up to
    46 frames, which every gapless decoder then returns as silence. This
    rewrites the padding from the frame count the Xing header states, the
    stated delay and the frames delivered, with the LAME tag's checksum. */
bool correctLamePadding (const juce::File& file, long long delivered, int samplesPerFrame)
{
    // The ID3v2 tag, then the Xing frame.
    juce::FileInputStream in (file);
    const auto frameStart = in.openedOk() ? ContainerChecks::endOfId3v2Tags (in, 0) : -1;
    if (frameStart < 0)
        return false;

    // The LAME tag's checksum covers the frame's first 190 bytes, its own two
    // bytes counted as zero.
    constexpr int kChecksummedBytes = 190;
    uint8_t frame[256] = {};
    if (! in.setPosition (frameStart) || in.read (frame, sizeof (frame)) != static_cast<int> (sizeof (frame)))
        return false;
    int tag = -1;
    for (int i = 4; i + 8 <= 64 && tag < 0; ++i)
        if (std::memcmp (frame + i, "Xing", 4) == 0 || std::memcmp (frame + i, "Info", 4) == 0)
            tag = i;
    if (tag < 0)
        return false;
    const auto flags = bigEndian32 (frame + tag + 4);
    if ((flags & 1u) == 0)
        return false;
    const auto frames = static_cast<long long> (bigEndian32 (frame + tag + 8));
    const int lame =
        tag + 8 + ((flags & 1u) ? 4 : 0) + ((flags & 2u) ? 4 : 0) + ((flags & 4u) ? 100 : 0) + ((flags & 8u) ? 4 : 0);
    const int delayPadding = lame + 21;
    const int checksum = lame + 34;
    if (checksum + 2 > kChecksummedBytes + 2 || checksum + 2 > static_cast<int> (sizeof (frame)))
        return false;

    const int delay = (frame[delayPadding] << 4) | (frame[delayPadding + 1] >> 4);
    const long long padding = frames * samplesPerFrame - delay - delivered;
    if (padding < 0 || padding > 0xfff)
        return false;
    const int stated = ((frame[delayPadding + 1] & 0x0f) << 8) | frame[delayPadding + 2];
    if (padding == stated)
        return true;

    frame[delayPadding + 1] = static_cast<uint8_t> ((frame[delayPadding + 1] & 0xf0) | (padding >> 8));
    frame[delayPadding + 2] = static_cast<uint8_t> (padding & 0xff);
    frame[checksum] = frame[checksum + 1] = 0;
    const auto crc = ffmpeg().av_crc (ffmpeg().av_crc_get_table (AV_CRC_16_ANSI_LE), 0, frame, kChecksummedBytes);
    frame[checksum] = static_cast<uint8_t> (crc >> 8);
    frame[checksum + 1] = static_cast<uint8_t> (crc & 0xff);

    // The stream opens an existing file without cutting it; the bytes are
    // overwritten in place.
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (frameStart + delayPadding)
        || ! out.write (frame + delayPadding, static_cast<size_t> (checksum + 2 - delayPadding)))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

FfmpegAudioWriter::FfmpegAudioWriter (const Setup& s)
    : juce::AudioFormatWriter (nullptr, choiceFor (s.codec).label, s.sampleRate, kChannels,
                               s.codec == Codec::Flac ? static_cast<unsigned int> (s.bitsPerSample) : 32u),
      setup (s)
{
    usesFloatingPointData = s.codec != Codec::Flac;
}

bool FfmpegAudioWriter::isAvailable (Codec c)
{
    return FfmpegLibrary::get() != nullptr && ffmpeg().avcodec_find_encoder_by_name (choiceFor (c).encoder) != nullptr;
}

bool FfmpegAudioWriter::checkAvailable (Codec c, juce::String& error, juce::String& detail)
{
    const auto choice = choiceFor (c);
    FfmpegLibrary::throwIfOutOfMemory();
    if (FfmpegLibrary::get() == nullptr)
        detail = FfmpegLibrary::failure();
    else if (ffmpeg().avcodec_find_encoder_by_name (choice.encoder) == nullptr)
        detail = juce::String ("FFmpeg's libavcodec has no encoder named ") + choice.encoder;
    else
        return true;
    error = choice.unavailableMessage;
    return false;
}

std::unique_ptr<FfmpegAudioWriter> FfmpegAudioWriter::create (const juce::File& file, const Setup& setup,
                                                              juce::String& error)
{
    std::unique_ptr<FfmpegAudioWriter> writer (new FfmpegAudioWriter (setup));
    if (! writer->open (file, error))
    {
        // Nothing half-made stays behind; a file the writer never opened is
        // not its own to delete.
        const bool created = writer->outputFile == file;
        writer.reset();
        if (created)
            file.deleteFile();
        return {};
    }
    return writer;
}

bool FfmpegAudioWriter::open (const juce::File& file, juce::String& error)
{
    const auto choice = choiceFor (setup.codec);
    FfmpegLibrary::throwIfOutOfMemory();
    const AVCodec* encoder =
        FfmpegLibrary::get() != nullptr ? ffmpeg().avcodec_find_encoder_by_name (choice.encoder) : nullptr;
    if (encoder == nullptr)
    {
        error = choice.unavailableMessage;
        return false;
    }
    return openEncoder (*encoder, error) && openFile (file, error) && prepareFrame (error);
}

bool FfmpegAudioWriter::openEncoder (const AVCodec& encoder, juce::String& error)
{
    const auto choice = choiceFor (setup.codec);
    const auto rateHz = juce::roundToInt (setup.sampleRate);

    AVFormatContext* muxer = nullptr;
    const int allocated = ffmpeg().avformat_alloc_output_context2 (&muxer, nullptr, choice.muxer, nullptr);
    format.reset (muxer);
    if (FfmpegLibrary::checkMemory (allocated, "the muxer") < 0 || format == nullptr)
    {
        error = choice.unavailableMessage;
        return false;
    }
    AVStream* stream = ffmpeg().avformat_new_stream (format.get(), nullptr);
    // Each of these fails only when its allocation does.
    FfmpegLibrary::checkMemory (stream, "the output stream");
    codec.reset (FfmpegLibrary::checkMemory (ffmpeg().avcodec_alloc_context3 (&encoder), "the encoder"));
    frame.reset (FfmpegLibrary::checkMemory (ffmpeg().av_frame_alloc(), "the encoder's frame"));
    packet.reset (FfmpegLibrary::checkMemory (ffmpeg().av_packet_alloc(), "the encoder's packet"));

    codec->sample_fmt = sampleFormatFor (setup);
    codec->sample_rate = rateHz;
    codec->time_base = AVRational{1, rateHz};
    ffmpeg().av_channel_layout_default (&codec->ch_layout, kChannels);
    if (setup.codec == Codec::Flac)
        codec->bits_per_raw_sample = setup.bitsPerSample;
    else
        codec->bit_rate = static_cast<int64_t> (setup.bitRateKbps) * 1000;
    if (setup.codec == Codec::Aac)
        codec->profile = FF_PROFILE_AAC_LOW;
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (FfmpegLibrary::checkMemory (ffmpeg().avcodec_open2 (codec.get(), &encoder, nullptr), "opening the encoder") < 0)
    {
        error = juce::String ("The ") + choice.label + " encoder cannot deliver " + juce::String (rateHz)
                + " Hz. Choose another sample rate.";
        return false;
    }
    // After opening: the encoder has set its delay (initial_padding), which
    // the muxer writes into the LAME header or the edit list.
    if (FfmpegLibrary::checkMemory (ffmpeg().avcodec_parameters_from_context (stream->codecpar, codec.get()),
                                    "the stream's parameters")
        < 0)
    {
        error = choice.unavailableMessage;
        return false;
    }
    stream->time_base = codec->time_base;
    return true;
}

bool FfmpegAudioWriter::openFile (const juce::File& file, juce::String& error)
{
    setTag (&format->metadata, "title", setup.tags.title);
    setTag (&format->metadata, "artist", setup.tags.artist);
    setTag (&format->metadata, "album", setup.tags.album);
    setTag (&format->metadata, "genre", setup.tags.genre);
    setTag (&format->metadata, "date", setup.tags.date);
    setTag (&format->metadata, "comment", setup.tags.comment);

    // A seekable file: the MP3 muxer goes back to fill in the Xing/LAME
    // header, the FLAC muxer its STREAMINFO.
    if (FfmpegLibrary::checkMemory (
            ffmpeg().avio_open (&format->pb, file.getFullPathName().toRawUTF8(), AVIO_FLAG_WRITE), "the file's buffer")
        < 0)
    {
        error = kCannotCreateFileMessage;
        return false;
    }
    outputFile = file;
    // The MP4 edit list states its durations in the movie's time scale, by
    // default milliseconds, which would cut up to 44 frames off the end at
    // 44.1 kHz; in samples it ends exactly at the last delivered frame.
    AVDictionary* muxerOptions = nullptr;
    if (setup.codec == Codec::Aac)
        ffmpeg().av_dict_set_int (&muxerOptions, "movie_timescale", codec->sample_rate, 0);
    const int header = ffmpeg().avformat_write_header (format.get(), &muxerOptions);
    ffmpeg().av_dict_free (&muxerOptions);
    if (FfmpegLibrary::checkMemory (header, "the file's header") < 0)
    {
        error = kCannotCreateFileMessage;
        return false;
    }
    return true;
}

bool FfmpegAudioWriter::prepareFrame (juce::String& error)
{
    // Encoders without a fixed frame size (FLAC reports its block size after
    // opening) take frames of this many samples.
    frameCapacity = codec->frame_size > 0 ? codec->frame_size : 4096;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    frame->nb_samples = frameCapacity;
    if (FfmpegLibrary::checkMemory (ffmpeg().av_channel_layout_copy (&frame->ch_layout, &codec->ch_layout),
                                    "the channel layout")
            < 0
        || FfmpegLibrary::checkMemory (ffmpeg().av_frame_get_buffer (frame.get(), 0), "the encoder's frame") < 0)
    {
        error = choiceFor (setup.codec).unavailableMessage;
        return false;
    }
    return true;
}

bool FfmpegAudioWriter::write (const int** samplesToWrite, int numSamples)
{
    if (failed || finished || numSamples < 0)
        return false;

    int done = 0;
    while (done < numSamples)
    {
        if (framesPending == 0
            && FfmpegLibrary::checkMemory (ffmpeg().av_frame_make_writable (frame.get()), "the encoder's frame") < 0)
        {
            failed = true;
            return false;
        }
        const int count = std::min (numSamples - done, frameCapacity - framesPending);
        switch (codec->sample_fmt)
        {
        case AV_SAMPLE_FMT_FLTP:
            for (int ch = 0; ch < kChannels; ++ch)
            {
                // A channel the caller does not give is silent.
                auto* dest = reinterpret_cast<float*> (frame->data[ch]) + framesPending;
                const auto* source = reinterpret_cast<const float*> (samplesToWrite[ch]);
                if (source != nullptr)
                    std::memcpy (dest, source + done, sizeof (float) * static_cast<size_t> (count));
                else
                    std::fill (dest, dest + count, 0.0f);
            }
            break;
        case AV_SAMPLE_FMT_S16:
            // The top 16 of the library's left-justified 32 bits.
            interleave<int16_t, 16> (frame->data[0], framesPending, samplesToWrite, done, count);
            break;
        default:
            // Left-justified 32 bits; the encoder keeps the top 24.
            interleave<int32_t, 0> (frame->data[0], framesPending, samplesToWrite, done, count);
            break;
        }
        framesPending += count;
        done += count;
        if (framesPending == frameCapacity && ! sendFrame())
            return false;
    }
    return true;
}

bool FfmpegAudioWriter::sendFrame()
{
    if (framesPending == 0)
        return true;
    frame->nb_samples = framesPending;
    frame->pts = framesSent;
    const bool sent =
        FfmpegLibrary::checkMemory (ffmpeg().avcodec_send_frame (codec.get(), frame.get()), "encoding") >= 0;
    framesSent += framesPending;
    framesPending = 0;
    frame->nb_samples = frameCapacity;
    failed = ! sent || ! drain();
    return ! failed;
}

bool FfmpegAudioWriter::drain()
{
    for (;;)
    {
        const int got =
            FfmpegLibrary::checkMemory (ffmpeg().avcodec_receive_packet (codec.get(), packet.get()), "encoding");
        if (got == AVERROR (EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        ffmpeg().av_packet_rescale_ts (packet.get(), codec->time_base, format->streams[0]->time_base);
        packet->stream_index = 0;
        if (FfmpegLibrary::checkMemory (ffmpeg().av_interleaved_write_frame (format.get(), packet.get()), "muxing") < 0)
            return false;
    }
}

bool FfmpegAudioWriter::flush()
{
    if (finished)
        return ! failed;
    finished = true;
    if (failed || ! sendFrame())
        return false;

    bool ok =
        FfmpegLibrary::checkMemory (ffmpeg().avcodec_send_frame (codec.get(), nullptr), "encoding") >= 0 && drain();
    ok = FfmpegLibrary::checkMemory (ffmpeg().av_write_trailer (format.get()), "the file's trailer") >= 0 && ok;
    // The trailer leaves the muxer at the end of the file. A short write (a
    // file-size limit or a full disk reached part-way) need not show as an
    // error; the length on disk does. (avio_tell is an inline call of the
    // linked library's avio_seek, hence the seek.)
    const auto end = ffmpeg().avio_seek (format->pb, 0, SEEK_CUR);
    ok = format->pb->error == 0 && ok;
    ok = ffmpeg().avio_closep (&format->pb) >= 0 && ok;
    ok = ok && outputFile.getSize() == end;
    if (ok && setup.codec == Codec::Mp3)
        ok = correctLamePadding (outputFile, framesSent, frameCapacity) && outputFile.getSize() == end;
    failed = ! ok;
    return ! failed;
}
} // namespace lathewise
