#include "FfmpegAudioFormat.h"

#include "io/Utf8Text.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstring>
#include <limits>
#include <mutex>

namespace lathewise
{
namespace
{
constexpr int kIoBufferBytes = 32768;

// Decoding stops once this many frames are held: one more than the longest
// source the engine accepts, so an over-long stream still reads as too long
// without being decoded (and held in memory) to its end.
constexpr juce::int64 kMaxDecodedFrames = 120'000'001;

// The longest frame a lossy codec here produces (Vorbis long blocks, Opus's
// 120 ms at 48 kHz stay below it), in frames.
constexpr juce::int64 kLongestCodecFrame = 8192;

// Reported for decoders whose output is floating point (AAC, MP3, Vorbis, Opus).
constexpr unsigned int kFloatBitsPerSample = 32;

struct IoContextFree
{
    void operator() (AVIOContext* io) const
    {
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }
};

struct FormatContextClose
{
    void operator() (AVFormatContext* format) const { avformat_close_input (&format); }
};

struct CodecContextFree
{
    void operator() (AVCodecContext* codec) const { avcodec_free_context (&codec); }
};

struct PacketFree
{
    void operator() (AVPacket* packet) const { av_packet_free (&packet); }
};

struct FrameFree
{
    void operator() (AVFrame* frame) const { av_frame_free (&frame); }
};

using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextClose>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// FFmpeg's complaints about damaged input go to stderr by default. The engine
// turns them into its own damaged-file message, so the library stays quiet.
void silenceLibraryLog()
{
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

/** FFmpeg's byte I/O on a juce::InputStream, with positions relative to where
    the stream stood when the reader was created. */
struct StreamBridge
{
    juce::InputStream* stream = nullptr;
    juce::int64 origin = 0;

    static int read (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<StreamBridge*> (opaque);
        const auto got = self.stream->read (buffer, size);
        return got > 0 ? got : AVERROR_EOF;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<StreamBridge*> (opaque);
        const auto total = self.stream->getTotalLength();
        const auto length = total >= 0 ? total - self.origin : juce::int64 (-1);

        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return length >= 0 ? length : AVERROR (ENOSYS);

        juce::int64 target = 0;
        if (whence == SEEK_SET)
            target = offset;
        else if (whence == SEEK_CUR)
            target = self.stream->getPosition() - self.origin + offset;
        else if (whence == SEEK_END && length >= 0)
            target = length + offset;
        else
            return AVERROR (EINVAL);

        if (target < 0 || ! self.stream->setPosition (self.origin + target))
            return AVERROR (EIO);

        return self.stream->getPosition() - self.origin;
    }
};

bool isDemuxerAccepted (const AVInputFormat* input, const juce::StringArray& accepted)
{
    // FFmpeg names a demuxer by all the containers it reads: "mov,mp4,m4a,3gp,3g2,mj2".
    for (const auto& name : juce::StringArray::fromTokens (input->name, ",", ""))
        if (accepted.contains (name))
            return true;
    return false;
}

float toFloat (const uint8_t* data, int index, AVSampleFormat format)
{
    switch (format)
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return static_cast<float> (static_cast<int> (data[index]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return static_cast<float> (reinterpret_cast<const int16_t*> (data)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        return static_cast<float> (static_cast<double> (reinterpret_cast<const int32_t*> (data)[index]) / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
        return static_cast<float> (static_cast<double> (reinterpret_cast<const int64_t*> (data)[index])
                                   / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float*> (data)[index];
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return static_cast<float> (reinterpret_cast<const double*> (data)[index]);
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_NB:
    default:
        return 0.0f;
    }
}

bool isSupportedSampleFormat (int format)
{
    return format > AV_SAMPLE_FMT_NONE && format < AV_SAMPLE_FMT_NB;
}

/** The key a tag is reported under: the six usual ones in lower case (FFmpeg
    keeps Vorbis comment keys as the file spells them), every other as is. */
juce::String reportedKey (const char* key)
{
    // Tags come from the file: not necessarily valid UTF-8.
    const auto text = Utf8Text::fromCString (key);
    for (const char* usual : {"title", "artist", "album", "genre", "date", "comment"})
        if (text.equalsIgnoreCase (usual))
            return usual;
    return text;
}

void addTags (const AVDictionary* tags, juce::StringPairArray& pairs)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get (tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    {
        const auto key = reportedKey (entry->key);
        if (! pairs.containsKey (key))
            pairs.set (key, Utf8Text::fromCString (entry->value));
    }
}

/** True when the stream ends with a complete Ogg page that carries the
    end-of-stream flag. An Ogg file cut short loses its final pages, which the
    demuxer cannot notice: the last granule position it finds is simply earlier. */
bool oggEndsWithLastPage (juce::InputStream& stream, juce::int64 origin)
{
    constexpr int kPageHeaderBytes = 27;
    constexpr int kMaxPageBytes = kPageHeaderBytes + 255 + 255 * 255;
    constexpr uint8_t kEndOfStreamFlag = 0x04;

    const auto total = stream.getTotalLength();
    if (total < 0)
        return true; // a stream of unknown length cannot be checked

    const auto tailBytes = static_cast<int> (juce::jmin<juce::int64> (total - origin, kMaxPageBytes));
    if (tailBytes < kPageHeaderBytes || ! stream.setPosition (total - tailBytes))
        return false;

    juce::MemoryBlock tail;
    if (stream.readIntoMemoryBlock (tail, tailBytes) != static_cast<size_t> (tailBytes))
        return false;

    const auto* bytes = static_cast<const uint8_t*> (tail.getData());

    // Walk back over candidate capture patterns: the last page is the one whose
    // header and lacing values account exactly for the bytes up to the end.
    for (int at = tailBytes - kPageHeaderBytes; at >= 0; --at)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;

        const int segments = bytes[at + 26];
        if (at + kPageHeaderBytes + segments > tailBytes)
            continue;

        int bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += bytes[at + kPageHeaderBytes + i];

        if (at + kPageHeaderBytes + segments + bodyBytes == tailBytes)
            return (bytes[at + 5] & kEndOfStreamFlag) != 0;
    }

    return false;
}

/** One complete decode of a stream into a reader. */
class StreamDecoder
{
public:
    StreamDecoder (FfmpegAudioFormat::Reader& readerToFill, std::vector<std::vector<float>>& samplesToFill)
        : reader (readerToFill), samples (samplesToFill)
    {
    }

    /** False when the stream is not one this format opens; true when it opened,
        whether or not the decode then succeeded (see damaged). */
    bool run (juce::InputStream& stream, const juce::StringArray& demuxers);

    bool damaged = false;

private:
    bool openContainer (juce::InputStream& stream, const juce::StringArray& demuxers);
    bool decodePacket (const AVPacket* packet);
    bool append (const AVFrame& frame);
    void finish();
    unsigned int reportedBitsPerSample() const;
    juce::int64 toFrames (juce::int64 ticks) const;

    FfmpegAudioFormat::Reader& reader;
    std::vector<std::vector<float>>& samples;

    StreamBridge bridge;
    IoContextPtr io;
    FormatContextPtr format;
    CodecContextPtr codec;
    FramePtr frame{av_frame_alloc()};
    AVStream* audio = nullptr;

    juce::int64 frames = 0;
    juce::int64 packetTicks = 0;
    juce::int64 maxPacketTicks = 0;
    bool packetDurationsKnown = true;
    bool capReached = false;
    int outputRate = 0;
    int outputChannels = 0;
    int outputFormat = AV_SAMPLE_FMT_NONE;
};

bool StreamDecoder::openContainer (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    bridge.stream = &stream;
    bridge.origin = stream.getPosition();

    auto* buffer = static_cast<unsigned char*> (av_malloc (kIoBufferBytes));
    if (buffer == nullptr)
        return false;

    io.reset (
        avio_alloc_context (buffer, kIoBufferBytes, 0, &bridge, &StreamBridge::read, nullptr, &StreamBridge::seek));
    if (io == nullptr)
    {
        av_free (buffer);
        return false;
    }

    auto* context = avformat_alloc_context();
    if (context == nullptr)
        return false;

    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;

    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input (&context, nullptr, nullptr, nullptr) < 0)
        return false;

    format.reset (context);

    if (! isDemuxerAccepted (format->iformat, demuxers) || avformat_find_stream_info (format.get(), nullptr) < 0)
        return false;

    const AVCodec* decoder = nullptr;
    const auto index = av_find_best_stream (format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr)
        return false;

    audio = format->streams[index];
    for (unsigned int i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != audio)
            format->streams[i]->discard = AVDISCARD_ALL;

    codec.reset (avcodec_alloc_context3 (decoder));
    if (codec == nullptr || avcodec_parameters_to_context (codec.get(), audio->codecpar) < 0)
        return false;

    codec->pkt_timebase = audio->time_base;
    codec->err_recognition |= AV_EF_CRCCHECK;

    return avcodec_open2 (codec.get(), decoder, nullptr) >= 0 && frame != nullptr;
}

bool StreamDecoder::run (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    if (! openContainer (stream, demuxers))
        return false;

    addTags (format->metadata, reader.metadataValues);

    // FFmpeg keeps an Ogg file's comments with its stream; other containers
    // have only technical stream tags (handler, language).
    if (isDemuxerAccepted (format->iformat, {"ogg"}))
        addTags (audio->metadata, reader.metadataValues);

    PacketPtr packet (av_packet_alloc());
    if (packet == nullptr)
    {
        damaged = true;
        return true;
    }

    while (! damaged && ! capReached)
    {
        const auto result = av_read_frame (format.get(), packet.get());
        if (result == AVERROR_EOF)
            break;

        if (result < 0)
        {
            damaged = true;
            break;
        }

        if (packet->stream_index == audio->index)
        {
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0)
                damaged = true;

            if (packet->duration > 0)
            {
                packetTicks += packet->duration;
                maxPacketTicks = juce::jmax (maxPacketTicks, static_cast<juce::int64> (packet->duration));
            }
            else
                packetDurationsKnown = false;

            if (! damaged && ! decodePacket (packet.get()))
                damaged = true;
        }

        av_packet_unref (packet.get());
    }

    if (! damaged && ! capReached && ! decodePacket (nullptr))
        damaged = true;

    finish();
    return true;
}

bool StreamDecoder::decodePacket (const AVPacket* packet)
{
    if (avcodec_send_packet (codec.get(), packet) < 0)
        return false;

    for (;;)
    {
        const auto result = avcodec_receive_frame (codec.get(), frame.get());
        if (result == AVERROR (EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;

        const auto ok = append (*frame);
        av_frame_unref (frame.get());
        if (! ok)
            return false;
        if (capReached)
            return true;
    }
}

bool StreamDecoder::append (const AVFrame& decoded)
{
    const auto channels = decoded.ch_layout.nb_channels;

    if (outputChannels == 0)
    {
        if (decoded.sample_rate <= 0 || channels <= 0 || ! isSupportedSampleFormat (decoded.format))
            return false;

        outputRate = decoded.sample_rate;
        outputChannels = channels;
        outputFormat = decoded.format;
        samples.resize (static_cast<size_t> (channels));

        if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
        {
            const auto expected = av_rescale_q (audio->duration, audio->time_base, AVRational{1, outputRate});
            for (auto& channel : samples)
                channel.reserve (static_cast<size_t> (juce::jlimit<juce::int64> (0, kMaxDecodedFrames, expected)));
        }
    }

    // A stream that changes rate, channel count or sample format part-way
    // cannot be held as one song.
    if (decoded.sample_rate != outputRate || channels != outputChannels || decoded.format != outputFormat)
        return false;

    auto count = static_cast<juce::int64> (decoded.nb_samples);
    if (frames + count > kMaxDecodedFrames)
    {
        count = kMaxDecodedFrames - frames;
        capReached = true;
    }

    const auto sampleFormat = static_cast<AVSampleFormat> (decoded.format);
    const bool planar = av_sample_fmt_is_planar (sampleFormat) != 0;
    const auto n = static_cast<int> (count);

    for (int ch = 0; ch < channels; ++ch)
    {
        auto& channel = samples[static_cast<size_t> (ch)];
        const uint8_t* data = planar ? decoded.extended_data[ch] : decoded.extended_data[0];

        for (int i = 0; i < n; ++i)
            channel.push_back (toFloat (data, planar ? i : i * channels + ch, sampleFormat));
    }

    frames += count;
    return true;
}

unsigned int StreamDecoder::reportedBitsPerSample() const
{
    if (audio->codecpar->bits_per_raw_sample > 0)
        return static_cast<unsigned int> (audio->codecpar->bits_per_raw_sample);

    const auto sampleFormat = av_get_packed_sample_fmt (static_cast<AVSampleFormat> (outputFormat));
    if (sampleFormat == AV_SAMPLE_FMT_U8 || sampleFormat == AV_SAMPLE_FMT_S16 || sampleFormat == AV_SAMPLE_FMT_S32)
        return static_cast<unsigned int> (8 * av_get_bytes_per_sample (sampleFormat));

    return kFloatBitsPerSample;
}

juce::int64 StreamDecoder::toFrames (juce::int64 ticks) const
{
    return av_rescale_q (ticks, audio->time_base, AVRational{1, outputRate});
}

void StreamDecoder::finish()
{
    reader.sampleRate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    reader.numChannels =
        static_cast<unsigned int> (outputChannels > 0 ? outputChannels : audio->codecpar->ch_layout.nb_channels);
    reader.bitsPerSample = reportedBitsPerSample();

    auto length = frames;

    if (outputRate > 0 && ! capReached)
    {
        const bool declared = format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM
                              && audio->duration != AV_NOPTS_VALUE && audio->duration > 0;
        auto expectedFrames = packetDurationsKnown ? toFrames (packetTicks) : juce::int64 (0);

        if (declared)
        {
            const auto declaredFrames = toFrames (audio->duration);

            // An MP4 edit list states the presentation length exactly; what the
            // AAC encoder added after it to fill its last frame is not the song.
            if (isDemuxerAccepted (format->iformat, {"mov"}) && length > declaredFrames)
                length = declaredFrames;

            // Fewer packets than the container promises: the file was cut short.
            if (packetDurationsKnown && packetTicks < audio->duration)
                damaged = true;

            expectedFrames = juce::jmin (expectedFrames, declaredFrames);
        }

        // Far fewer frames decoded than the packets span: audio went missing
        // inside the stream (an Ogg page dropped for a bad checksum shows as
        // one packet whose timestamp jumps over the gap). The allowance covers
        // what the decoder trims as encoder delay and padding: at most about
        // two codec frames plus the stated priming.
        const auto codecFrames = juce::jmin (toFrames (maxPacketTicks), kLongestCodecFrame);
        const auto allowance = 2 * codecFrames + juce::jmax (0, audio->codecpar->initial_padding);
        if (packetDurationsKnown && frames + allowance < expectedFrames)
            damaged = true;

        if (isDemuxerAccepted (format->iformat, {"ogg"}) && ! oggEndsWithLastPage (*bridge.stream, bridge.origin))
            damaged = true;
    }

    if (capReached)
        damaged = true;

    for (auto& channel : samples)
        channel.resize (static_cast<size_t> (length));

    // A damaged stream keeps a length of at least one frame, so that reading it
    // reports the damage instead of the file looking empty.
    reader.lengthInSamples = damaged ? juce::jmax<juce::int64> (length, 1) : length;
}
} // namespace

FfmpegAudioFormat::Reader::Reader (juce::InputStream* sourceStream, const juce::String& name)
    : juce::AudioFormatReader (sourceStream, name)
{
    usesFloatingPointData = true;
}

bool FfmpegAudioFormat::Reader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                             juce::int64 startSampleInFile, int numSamples)
{
    if (damaged)
        return false;

    const auto available = static_cast<juce::int64> (samples.empty() ? 0 : samples.front().size());
    const auto first = juce::jlimit<juce::int64> (0, available, startSampleInFile);
    const auto last = juce::jlimit<juce::int64> (first, available, startSampleInFile + numSamples);
    const auto copied = static_cast<int> (last - first);
    const auto leadingGap = static_cast<int> (first - startSampleInFile);

    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destSamples[ch] == nullptr)
            continue;

        auto* dest = reinterpret_cast<float*> (destSamples[ch]) + startOffsetInDestBuffer;
        juce::FloatVectorOperations::clear (dest, numSamples);

        if (ch < static_cast<int> (samples.size()) && copied > 0)
            juce::FloatVectorOperations::copy (dest + leadingGap, samples[static_cast<size_t> (ch)].data() + first,
                                               copied);
    }

    return true;
}

FfmpegAudioFormat::FfmpegAudioFormat (const juce::String& name, const juce::StringArray& extensions,
                                      const juce::StringArray& demuxerNames)
    : juce::AudioFormat (name, extensions), demuxers (demuxerNames)
{
    silenceLibraryLog();
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createSystemDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("System audio decoder",
                                                juce::StringArray{".m4a", ".mp4", ".aac", ".caf", ".mp3", ".opus"},
                                                juce::StringArray{"mov", "aac", "caf", "mp3", "ogg"});
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createFlacDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("FLAC file", juce::StringArray{".flac"}, juce::StringArray{"flac"});
}

std::unique_ptr<FfmpegAudioFormat> FfmpegAudioFormat::createOggDecoder()
{
    return std::make_unique<FfmpegAudioFormat> ("Ogg-Vorbis file", juce::StringArray{".ogg"}, juce::StringArray{"ogg"});
}

juce::Array<int> FfmpegAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> FfmpegAudioFormat::getPossibleBitDepths()
{
    return {16, 24, 32};
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Reader> (sourceStream, getFormatName());

    bool opened = false;
    {
        StreamDecoder decoder (*reader, reader->samples);
        opened = decoder.run (*sourceStream, demuxers);
        reader->damaged = decoder.damaged;
    }

    if (! opened)
    {
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    return reader.release();
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace lathewise
