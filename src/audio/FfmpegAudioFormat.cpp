#include "FfmpegAudioFormat.h"

#include "core/BlockPipeline.h"
#include "core/HugePages.h"

#include "ContainerChecks.h"
#include "FfmpegLibrary.h"
#include "Id3v2Comment.h"
#include "Mp4SampleTables.h"
#include "TrackMetadata.h"

#include "core/EngineLimits.h"
#include "core/OutOfMemory.h"
#include "io/Utf8Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace lathewise
{
namespace
{
constexpr int kIoBufferBytes = 32768;
constexpr int kDecoderThreads = 2;

// One more than the longest source the engine accepts.
constexpr juce::int64 kMaxDecodedFrames = EngineLimits::kMaxSourceFrames + 1;

// What a stated length may count beyond the decoded song (MP3 encoder delay
// and padding, Opus pre-skip), and what an AAC decoder delivers beyond the
// edit list's end, in frames.
constexpr juce::int64 kStatedLengthAllowance = 8192;

// Decoding stops once this many frames are held, so an over-long stream still
// reads as too long without being decoded (and held in memory) to its end;
// room for the padding an edit list then trims.
constexpr juce::int64 kDecodeCapFrames = kMaxDecodedFrames + kStatedLengthAllowance;

// One more than the longest delivery, which the sequential decode reads.
constexpr juce::int64 kMaxSequentialFrames = EngineLimits::kMaxDeliveryFrames + 1;

// Room made for a stream whose length nobody states: a minute at 44.1 kHz,
// doubled as needed.
constexpr juce::int64 kInitialCapacityFrames = 60 * 44100;

// A FLAC song this long or longer decodes in two halves, one per core; about
// twelve seconds at 44.1 kHz.
constexpr juce::int64 kMinFramesForHalves = juce::int64{1} << 19;

// Reported for decoders whose output is floating point (AAC, MP3, Vorbis, Opus).
constexpr unsigned int kFloatBitsPerSample = 32;

// Reached only once FfmpegLibrary::get() has loaded the libraries.
const FfmpegLibrary& ffmpeg()
{
    return FfmpegLibrary::api();
}

struct IoContextFree
{
    void operator() (AVIOContext* io) const
    {
        if (io != nullptr)
            ffmpeg().av_freep (&io->buffer);
        ffmpeg().avio_context_free (&io);
    }
};

struct FormatContextClose
{
    void operator() (AVFormatContext* format) const { ffmpeg().avformat_close_input (&format); }
};

struct CodecContextFree
{
    void operator() (AVCodecContext* codec) const { ffmpeg().avcodec_free_context (&codec); }
};

struct PacketFree
{
    void operator() (AVPacket* packet) const { ffmpeg().av_packet_free (&packet); }
};

struct FrameFree
{
    void operator() (AVFrame* frame) const { ffmpeg().av_frame_free (&frame); }
};

using IoContextPtr = std::unique_ptr<AVIOContext, IoContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextClose>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

/** FFmpeg's byte I/O on a juce::InputStream, with positions relative to where
    the stream stood when the reader was created. While two decoders read the
    one stream (the two halves of a FLAC file), each bridge keeps its own
    position and moves the stream to it under the shared lock. */
struct StreamBridge
{
    juce::InputStream* stream = nullptr;
    juce::int64 origin = 0;
    std::mutex* sharedLock = nullptr;
    juce::int64 position = 0; // kept while shared

    void share (std::mutex& lock)
    {
        position = stream->getPosition() - origin;
        sharedLock = &lock;
    }

    /** A second bridge on a shared one's stream, at its start. */
    void join (const StreamBridge& shared)
    {
        stream = shared.stream;
        origin = shared.origin;
        sharedLock = shared.sharedLock;
        position = 0;
    }

    static int read (void* opaque, uint8_t* buffer, int size)
    {
        auto& self = *static_cast<StreamBridge*> (opaque);
        return self.atOwnPosition ([&] { return self.readHere (buffer, size); },
                                   [&] (int got)
                                   {
                                       if (got > 0)
                                           self.position += got;
                                   });
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<StreamBridge*> (opaque);
        return self.atOwnPosition ([&] { return self.seekHere (offset, whence); },
                                   [&] (int64_t result)
                                   {
                                       if (result >= 0 && (whence & AVSEEK_SIZE) == 0)
                                           self.position = result;
                                   });
    }

private:
    /** operation on the stream; while shared, at this bridge's own position
        under the lock, moved on by advance (operation's result). */
    template <typename Operation, typename Advance>
    auto atOwnPosition (Operation&& operation, Advance&& advance) -> decltype (operation())
    {
        using Result = decltype (operation());
        if (sharedLock == nullptr)
            return operation();

        const std::lock_guard<std::mutex> lock (*sharedLock);
        if (! stream->setPosition (origin + position))
            return static_cast<Result> (AVERROR (EIO));
        const auto result = operation();
        advance (result);
        return result;
    }

    int readHere (uint8_t* buffer, int size)
    {
        const auto got = stream->read (buffer, size);
        return got > 0 ? got : AVERROR_EOF;
    }

    int64_t seekHere (int64_t offset, int whence)
    {
        const auto total = stream->getTotalLength();
        const auto length = total >= 0 ? total - origin : juce::int64 (-1);

        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return length >= 0 ? length : AVERROR (ENOSYS);

        juce::int64 target = 0;
        if (whence == SEEK_SET)
            target = offset;
        else if (whence == SEEK_CUR)
            target = stream->getPosition() - origin + offset;
        else if (whence == SEEK_END && length >= 0)
            target = length + offset;
        else
            return AVERROR (EINVAL);

        if (target < 0 || ! stream->setPosition (origin + target))
            return AVERROR (EIO);

        return stream->getPosition() - origin;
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

/** One channel of a decoded frame as floats: every stride-th sample from
    first, converted by convert. */
template <typename Sample, typename Convert>
void convertRun (const uint8_t* data, int first, int stride, int count, float* out, Convert convert)
{
    const auto* in = reinterpret_cast<const Sample*> (data) + first;
    for (int i = 0; i < count; ++i)
        out[i] = convert (in[i * stride]);
}

/** The switch on the sample format runs once per frame and channel, not once
    per sample. */
void toFloats (const uint8_t* data, int first, int stride, int count, AVSampleFormat format, float* out)
{
    // The 32- and 64-bit integers are scaled in double precision, so that
    // each conversion rounds once.
    switch (format)
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return convertRun<uint8_t> (data, first, stride, count, out,
                                    [] (uint8_t x)
                                    { return static_cast<float> (static_cast<int> (x) - 128) / 128.0f; });
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return convertRun<int16_t> (data, first, stride, count, out,
                                    [] (int16_t x) { return static_cast<float> (x) / 32768.0f; });
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        return convertRun<int32_t> (data, first, stride, count, out,
                                    [] (int32_t x)
                                    { return static_cast<float> (static_cast<double> (x) / 2147483648.0); });
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
        return convertRun<int64_t> (data, first, stride, count, out,
                                    [] (int64_t x)
                                    { return static_cast<float> (static_cast<double> (x) / 9223372036854775808.0); });
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return convertRun<float> (data, first, stride, count, out, [] (float x) { return x; });
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return convertRun<double> (data, first, stride, count, out, [] (double x) { return static_cast<float> (x); });
    case AV_SAMPLE_FMT_NONE:
    case AV_SAMPLE_FMT_NB:
    default:
        std::fill (out, out + count, 0.0f);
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
    while ((entry = ffmpeg().av_dict_get (tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    {
        const auto key = reportedKey (entry->key);
        if (! pairs.containsKey (key))
            pairs.set (key, TrackMetadata::bounded (Utf8Text::fromCString (entry->value)));
    }
}

/** One complete decode of a stream into a reader. */
class StreamDecoder
{
public:
    StreamDecoder (FfmpegAudioFormat::Reader& readerToFill, juce::AudioBuffer<float>& samplesToFill,
                   const std::atomic<bool>* cancelFlag, bool mayDecodeInHalves)
        : reader (readerToFill), samples (samplesToFill), cancel (cancelFlag), halvesAllowed (mayDecodeInHalves)
    {
    }

    /** False when the stream is not one this format opens; true when it opened,
        whether or not the decode then succeeded (see damaged and retry). */
    bool run (juce::InputStream& stream, const juce::StringArray& demuxers);

    /** Told of the share decoded (see setDecodeProgress); not set for the
        second half of a decode in halves, which the first half speaks for. */
    const FfmpegAudioFormat::DecodeProgress* progress = nullptr;
    /** Set once the progress function asked to stop; the second half of a
        decode in halves watches its partner's. */
    std::atomic<bool> halted{false};
    const std::atomic<bool>* partnerHalted = nullptr;

    /** The sequential decode (see FfmpegAudioFormat::SequentialReader):
        opens the stream and decodes its first frame; false as run. */
    bool openSequential (juce::InputStream& stream, const juce::StringArray& demuxers);
    /** The next frames into dest, up to count; fewer once the decode stopped. */
    int readSequential (juce::AudioBuffer<float>& dest, int count);
    bool hasFinishedSequential() const noexcept { return sequentialFinished; }

    bool damaged = false;
    /** Set when the decode in halves could not be set up or its halves did
        not meet sample for sample: the stream is to be decoded again, whole
        and from the start, by a decoder that may not decode in halves. */
    bool retry = false;
    bool decodedInHalves = false;

private:
    bool openContainer (const juce::StringArray& demuxers);
    bool opensInHalves() const;
    void decodeUntil (AVPacket* packet, juce::int64 target);
    bool decodeInHalves (const juce::StringArray& demuxers, AVPacket* packet);
    bool startAtMiddleOf (const StreamDecoder& head, AVPacket* packet);
    bool decodePacket (const AVPacket* packet);
    bool numberContinues (const AVPacket& packet);
    bool vorbisOnOnePage() const;
    double shareDecoded();
    bool reportProgress();
    bool append (const AVFrame& frame);
    bool placeFirstFrame (const AVFrame& frame);
    bool isHeldAt (const AVFrame& frame, juce::int64 start, int count);
    void convertChannel (const AVFrame& frame, int channel, int count, float* out) const;
    bool reserve (int channels, juce::int64 capacity);
    void finish();
    bool containerAgrees();
    juce::int64 declaredFrames() const;
    unsigned int reportedBitsPerSample() const;
    juce::int64 toFrames (juce::int64 ticks) const;
    bool isContainer (const char* name) const;
    bool queueFrames (const AVFrame& frame, juce::int64 count);
    bool decodeMoreSequential();

    FfmpegAudioFormat::Reader& reader;
    juce::AudioBuffer<float>& samples;
    const std::atomic<bool>* cancel;
    const bool halvesAllowed;

    StreamBridge bridge;
    std::mutex streamLock; // the stream's, while the halves share it
    IoContextPtr io;
    FormatContextPtr format;
    CodecContextPtr codec;
    FramePtr frame{ffmpeg().av_frame_alloc()};
    AVStream* audio = nullptr;
    float* const* channelData = nullptr; // samples' channels, from the last reserve
    bool inHalves = false;

    juce::int64 frames = 0;
    double reportedShare = 0.0;
    juce::int64 packets = 0;
    juce::int64 packetTicks = 0;
    juce::int64 nextFlacNumber = -1; // of the next FLAC frame header, once one was read
    bool flacNumbersSamples = false;
    bool untrimmed = false; // decoded without FFmpeg's start and end trimming
    bool capReached = false;
    bool ended = false;
    int outputRate = 0;
    int outputChannels = 0;
    int outputFormat = AV_SAMPLE_FMT_NONE;

    // The decode in halves. The first half's decoder stops at the frame where
    // the second half's starts (seam), which must be the same frame; the
    // second half's decoder places its first frame by its timestamp.
    bool growable = true;
    bool placeByTimestamp = false;
    juce::int64 seam = -1;
    int seamLength = 0;
    juce::int64 seamPosition = -1;   // the seam frame's byte offset in the file, as the second half read it
    juce::int64 packetPosition = -1; // the byte offset of the packet decoded last
    bool stopped = false;
    bool seamMatches = false;
    std::vector<float> seamScratch;

    // The sequential decode: frames decoded but not handed over yet, one
    // vector per channel, from queuedFrom; frames from songEnd on (an MP4
    // edit list's end) are dropped as they arrive.
    bool sequential = false;
    bool sequentialFinished = false;
    juce::int64 capFrames = kDecodeCapFrames;
    juce::int64 songEnd = -1;
    PacketPtr sequentialPacket;
    std::vector<std::vector<float>> queued;
    size_t queuedFrom = 0;
};

bool StreamDecoder::openContainer (const juce::StringArray& demuxers)
{
    auto* buffer = static_cast<unsigned char*> (ffmpeg().av_malloc (kIoBufferBytes));
    if (buffer == nullptr)
        return false;

    io.reset (ffmpeg().avio_alloc_context (buffer, kIoBufferBytes, 0, &bridge, &StreamBridge::read, nullptr,
                                           &StreamBridge::seek));
    if (io == nullptr)
    {
        ffmpeg().av_free (buffer);
        return false;
    }

    auto* context = ffmpeg().avformat_alloc_context();
    if (context == nullptr)
        return false;

    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;

    // On failure avformat_open_input frees the context itself.
    if (FfmpegLibrary::checkMemory (ffmpeg().avformat_open_input (&context, nullptr, nullptr, nullptr),
                                    "opening the container")
        < 0)
        return false;

    format.reset (context);

    if (! isDemuxerAccepted (format->iformat, demuxers)
        || FfmpegLibrary::checkMemory (ffmpeg().avformat_find_stream_info (format.get(), nullptr),
                                       "reading the container")
               < 0)
        return false;

    const AVCodec* decoder = nullptr;
    const auto index = ffmpeg().av_find_best_stream (format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr)
        return false;

    audio = format->streams[index];
    for (unsigned int i = 0; i < format->nb_streams; ++i)
        if (format->streams[i] != audio)
            format->streams[i]->discard = AVDISCARD_ALL;

    codec.reset (ffmpeg().avcodec_alloc_context3 (decoder));
    if (codec == nullptr || ffmpeg().avcodec_parameters_to_context (codec.get(), audio->codecpar) < 0)
        return false;

    codec->pkt_timebase = audio->time_base;
    codec->err_recognition |= AV_EF_CRCCHECK;

    // FFmpeg trims a Vorbis stream whose audio lies on one page by the wrong
    // amount (or not at all): such a stream is decoded untrimmed and cut to
    // its granule position, which counts from its first sample.
    untrimmed = audio->codecpar->codec_id == AV_CODEC_ID_VORBIS && isContainer ("ogg") && vorbisOnOnePage();
    if (untrimmed)
        codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;

    // FLAC frames carry checksums; without this the decoder logs a mismatch
    // and still returns the damaged frame.
    if (audio->codecpar->codec_id == AV_CODEC_ID_FLAC)
        codec->err_recognition |= AV_EF_EXPLODE;

    // A FLAC song of some length decodes in two halves, one per core (see
    // decodeInHalves); another decoder that works frame by frame decodes on
    // both cores through FFmpeg's frame threads. Either way the samples are
    // those of a decode on one core.
    inHalves = halvesAllowed && opensInHalves();
    if (! inHalves && BlockPipeline::isThreaded() && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0)
    {
        codec->thread_count = kDecoderThreads;
        codec->thread_type = FF_THREAD_FRAME;
    }

    FfmpegLibrary::checkMemory (frame.get(), "the decoder's frame");
    return FfmpegLibrary::checkMemory (ffmpeg().avcodec_open2 (codec.get(), decoder, nullptr), "opening the decoder")
           >= 0;
}

bool StreamDecoder::run (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    bridge.stream = &stream;
    bridge.origin = stream.getPosition();
    if (! openContainer (demuxers))
        return false;

    addTags (format->metadata, reader.metadataValues);

    // FFmpeg keeps an Ogg file's comments with its stream; other containers
    // have only technical stream tags (handler, language).
    if (isDemuxerAccepted (format->iformat, {"ogg"}))
        addTags (audio->metadata, reader.metadataValues);

    PacketPtr packet (FfmpegLibrary::checkMemory (ffmpeg().av_packet_alloc(), "the decoder's packet"));

    // A container stating a length beyond what is ever held is refused before
    // decoding: the reader reports that length and no audio. FLAC and MP4
    // state the song's length exactly; an MP3's Xing header and an Ogg
    // stream's granule positions count encoder delay and padding with it.
    const auto stated = declaredFrames();
    const bool exact = isContainer ("flac") || isContainer ("mov");
    if (stated >= kMaxDecodedFrames + (exact ? 0 : kStatedLengthAllowance))
    {
        reader.sampleRate = audio->codecpar->sample_rate;
        reader.numChannels = static_cast<unsigned int> (audio->codecpar->ch_layout.nb_channels);
        reader.lengthInSamples = stated;
        damaged = true;
        return true;
    }

    if (inHalves)
    {
        if (! decodeInHalves (demuxers, packet.get()))
        {
            retry = true;
            return true;
        }
    }
    else
    {
        decodeUntil (packet.get(), std::numeric_limits<juce::int64>::max());
    }

    if (isContainer ("mp3") && ! reader.metadataValues.containsKey ("comment"))
        if (const auto comment = Id3v2Comment::read (*bridge.stream, bridge.origin); comment.isNotEmpty())
            reader.metadataValues.set ("comment", comment);

    finish();
    return true;
}

bool StreamDecoder::openSequential (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    sequential = true;
    capFrames = kMaxSequentialFrames + kStatedLengthAllowance;
    bridge.stream = &stream;
    bridge.origin = stream.getPosition();
    if (! openContainer (demuxers))
        return false;

    sequentialPacket.reset (ffmpeg().av_packet_alloc());
    const auto stated = declaredFrames();
    const bool exact = isContainer ("flac") || isContainer ("mov");
    if (sequentialPacket == nullptr || stated >= kMaxSequentialFrames + (exact ? 0 : kStatedLengthAllowance))
    {
        // Refused before decoding, as the whole decode refuses it.
        reader.sampleRate = audio->codecpar->sample_rate;
        reader.numChannels = static_cast<unsigned int> (audio->codecpar->ch_layout.nb_channels);
        reader.lengthInSamples = sequentialPacket == nullptr ? 0 : stated;
        damaged = true;
        sequentialFinished = true;
        return true;
    }

    decodeUntil (sequentialPacket.get(), 1);
    reader.sampleRate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    reader.numChannels =
        static_cast<unsigned int> (outputChannels > 0 ? outputChannels : audio->codecpar->ch_layout.nb_channels);
    return true;
}

int StreamDecoder::readSequential (juce::AudioBuffer<float>& dest, int count)
{
    jassert (count <= dest.getNumSamples());
    const int channels = std::min (dest.getNumChannels(), outputChannels);
    int given = 0;
    while (given < count)
    {
        const auto held = queued.empty() ? 0 : static_cast<int> (queued[0].size() - queuedFrom);
        if (held == 0)
        {
            if (! decodeMoreSequential())
                break;
            continue;
        }
        const auto n = std::min (held, count - given);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n (queued[static_cast<size_t> (ch)].data() + queuedFrom, n, dest.getWritePointer (ch, given));
        queuedFrom += static_cast<size_t> (n);
        given += n;
    }
    return given;
}

/** Decodes at least one more frame (those past the song's end are dropped);
    false once the decode has stopped, which then finishes it as the whole
    decode is finished: the container's checks, the length. */
bool StreamDecoder::decodeMoreSequential()
{
    if (sequentialFinished)
        return false;
    if (damaged || capReached || ended)
    {
        finish();
        sequentialFinished = true;
        return false;
    }

    for (auto& held : queued)
        held.erase (held.begin(), held.begin() + static_cast<std::ptrdiff_t> (queuedFrom));
    queuedFrom = 0;
    decodeUntil (sequentialPacket.get(), frames + 1);
    return true;
}

bool StreamDecoder::opensInHalves() const
{
    return BlockPipeline::isThreaded() && isContainer ("flac") && declaredFrames() >= kMinFramesForHalves;
}

/** Reads and decodes packets until at least target frames are held, the
    stream ends (the decoder is then drained), decoding fails or stops at the
    seam, or the cap is reached. */
void StreamDecoder::decodeUntil (AVPacket* packet, juce::int64 target)
{
    while (! damaged && ! capReached && ! stopped && ! ended && frames < target)
    {
        if ((cancel != nullptr && cancel->load()) || (partnerHalted != nullptr && partnerHalted->load()))
        {
            damaged = true;
            break;
        }

        const auto result =
            FfmpegLibrary::checkMemory (ffmpeg().av_read_frame (format.get(), packet), "reading the stream");
        if (result == AVERROR_EOF)
        {
            ended = true;
            damaged = ! decodePacket (nullptr);
            break;
        }

        if (result < 0)
        {
            damaged = true;
            break;
        }

        if (packet->stream_index == audio->index)
        {
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || ! numberContinues (*packet))
                damaged = true;

            ++packets;
            packetTicks += juce::jmax<juce::int64> (0, packet->duration);

            packetPosition = packet->pos;
            if (! damaged && ! decodePacket (packet))
                damaged = true;
            if (! damaged && ! reportProgress())
                damaged = true;
        }

        ffmpeg().av_packet_unref (packet);
    }
}

/** The share of the stream decoded so far: of the length the container
    states or estimates, else of the bytes read. The first half of a decode
    in halves counts up to the seam, the second half keeping pace beside it. */
double StreamDecoder::shareDecoded()
{
    if (seamLength > 0 && seam > 0)
        return static_cast<double> (frames) / static_cast<double> (seam);
    if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
        if (const auto expected = toFrames (audio->duration); expected > 0)
            return static_cast<double> (frames) / static_cast<double> (expected);
    const auto total = bridge.stream->getTotalLength() - bridge.origin;
    const auto read = ffmpeg().avio_seek (io.get(), 0, SEEK_CUR);
    return total > 0 && read > 0 ? static_cast<double> (read) / static_cast<double> (total) : 0.0;
}

/** Tells the progress function of every further 1/1024 of the stream; false
    when it asks to stop. */
bool StreamDecoder::reportProgress()
{
    constexpr double kReportStep = 1.0 / 1024.0;
    if (progress == nullptr || ! *progress)
        return true;
    const double share = std::min (1.0, shareDecoded());
    if (share < reportedShare + kReportStep)
        return true;
    reportedShare = share;
    if ((*progress) (share))
        return true;
    halted.store (true);
    return false;
}

/** FLAC frames decode independently, so the second half of a song is decoded
    on the second core from a seek to its middle while this decoder decodes
    the first half, both into the song's one buffer. The halves must meet
    exactly: this decoder decodes up to the frame the other one started with,
    and that frame, sample for sample, must be the one the other placed by its
    timestamp. False when the halves could not be set up or did not meet (or
    the first half was damaged): the stream is then decoded again, whole. */
bool StreamDecoder::decodeInHalves (const juce::StringArray& demuxers, AVPacket* packet)
{
    // The first frame fixes the format and sizes the buffer for the song.
    decodeUntil (packet, 1);
    if (damaged || capReached || ended || frames == 0)
        return false;
    growable = false;

    bridge.share (streamLock);
    StreamDecoder tail (reader, samples, cancel, true);
    tail.partnerHalted = &halted;
    tail.bridge.join (bridge);
    PacketPtr tailPacket (ffmpeg().av_packet_alloc());
    if (tailPacket == nullptr || ! tail.openContainer (demuxers) || ! tail.startAtMiddleOf (*this, tailPacket.get()))
        return false;

    seam = tail.seam;
    seamPosition = tail.seamPosition;
    seamLength = static_cast<int> (tail.frames - tail.seam);
    if (seam <= frames)
        return false;

    constexpr auto kToTheEnd = std::numeric_limits<juce::int64>::max();
    BlockPipeline::runSideBySide ([&] { tail.decodeUntil (tailPacket.get(), kToTheEnd); },
                                  [&] { decodeUntil (packet, kToTheEnd); });
    if (halted.load())
        return true; // stopped on request: damaged, and not to be decoded again
    if (! stopped || ! seamMatches)
        return false;

    damaged = tail.damaged;
    capReached = tail.capReached;
    ended = tail.ended;
    frames = tail.frames;
    packets += tail.packets;
    packetTicks += tail.packetTicks;
    decodedInHalves = true;
    return true;
}

/** Opens the second half: the first decoder's format and buffer, a seek to
    the middle, and the first frame decoded there placed by its timestamp. */
bool StreamDecoder::startAtMiddleOf (const StreamDecoder& head, AVPacket* packet)
{
    outputRate = head.outputRate;
    outputChannels = head.outputChannels;
    outputFormat = head.outputFormat;
    channelData = head.channelData;
    growable = false;
    placeByTimestamp = true;

    if (audio->duration == AV_NOPTS_VALUE || audio->duration <= 0
        || ffmpeg().av_seek_frame (format.get(), audio->index, audio->duration / 2, AVSEEK_FLAG_BACKWARD) < 0)
        return false;

    decodeUntil (packet, 1);
    return ! damaged && ! placeByTimestamp && seam >= 0 && frames > seam;
}

/** FLAC frame headers number the frames (or their first samples) in order:
    each packet must continue the one before, so that no frames are left out,
    repeated, or appended from a second copy of the stream. */
bool StreamDecoder::numberContinues (const AVPacket& packet)
{
    if (audio->codecpar->codec_id != AV_CODEC_ID_FLAC)
        return true;

    juce::int64 number = 0;
    bool numbersSamples = false;
    if (! ContainerChecks::flacFrameNumber (packet.data, packet.size, number, numbersSamples))
        return false;

    const bool continues = nextFlacNumber < 0 || (number == nextFlacNumber && numbersSamples == flacNumbersSamples);
    nextFlacNumber = number + (numbersSamples ? packet.duration : 1);
    flacNumbersSamples = numbersSamples;
    return continues;
}

/** Looks ahead at the stream's pages, leaving it where FFmpeg's reads stand. */
bool StreamDecoder::vorbisOnOnePage() const
{
    const auto position = bridge.stream->getPosition();
    const bool onePage = ContainerChecks::oggAudioOnOnePage (*bridge.stream, bridge.origin);
    return bridge.stream->setPosition (position) && onePage;
}

bool StreamDecoder::decodePacket (const AVPacket* packet)
{
    if (FfmpegLibrary::checkMemory (ffmpeg().avcodec_send_packet (codec.get(), packet), "decoding") < 0)
        return false;

    for (;;)
    {
        const auto result =
            FfmpegLibrary::checkMemory (ffmpeg().avcodec_receive_frame (codec.get(), frame.get()), "decoding");
        if (result == AVERROR (EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;

        const auto ok = append (*frame);
        ffmpeg().av_frame_unref (frame.get());
        if (! ok)
            return false;
        if (capReached || stopped)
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

        // Room for the length the container states or estimates, so that the
        // song is decoded straight into its final place.
        juce::int64 expected = kInitialCapacityFrames;
        if (audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
            expected = toFrames (audio->duration) + kStatedLengthAllowance;
        if (! sequential && ! reserve (channels, expected))
            return false;
    }

    // A stream that changes rate, channel count or sample format part-way
    // cannot be held as one song.
    if (decoded.sample_rate != outputRate || channels != outputChannels || decoded.format != outputFormat)
        return false;

    if (placeByTimestamp && ! placeFirstFrame (decoded))
        return false;

    auto count = static_cast<juce::int64> (decoded.nb_samples);
    if (frames + count > capFrames)
    {
        count = capFrames - frames;
        capReached = true;
    }

    // The first half ends where the second begins: this frame is then the
    // second half's first, already placed, or the halves do not meet.
    if (seamLength > 0 && frames + count > seam)
    {
        // The same frame at the same place: a second copy of the stream holds
        // the same frame further on.
        seamMatches = frames == seam && count == seamLength && packetPosition == seamPosition
                      && isHeldAt (decoded, frames, seamLength);
        stopped = true;
        return true;
    }

    if (sequential)
        return queueFrames (decoded, count);

    if (frames + count > samples.getNumSamples() && (! growable || ! reserve (channels, 2 * (frames + count))))
        return false;

    const auto n = static_cast<int> (count);
    for (int ch = 0; ch < channels; ++ch)
        convertChannel (decoded, ch, n, channelData[ch] + frames);

    frames += count;
    return true;
}

bool StreamDecoder::queueFrames (const AVFrame& decoded, juce::int64 count)
{
    // Known once the first frame has fixed the output rate.
    if (songEnd < 0)
        songEnd =
            isContainer ("mov") && declaredFrames() > 0 ? declaredFrames() : std::numeric_limits<juce::int64>::max();

    const auto kept = static_cast<int> (juce::jlimit<juce::int64> (0, count, songEnd - frames));
    queued.resize (static_cast<size_t> (outputChannels));
    for (int ch = 0; ch < outputChannels; ++ch)
    {
        auto& held = queued[static_cast<size_t> (ch)];
        const auto at = held.size();
        held.resize (at + static_cast<size_t> (kept));
        convertChannel (decoded, ch, kept, held.data() + at);
    }
    frames += count;
    return true;
}

void StreamDecoder::convertChannel (const AVFrame& decoded, int channel, int count, float* out) const
{
    const auto sampleFormat = static_cast<AVSampleFormat> (decoded.format);
    const auto channels = decoded.ch_layout.nb_channels;
    const bool planar = ffmpeg().av_sample_fmt_is_planar (sampleFormat) != 0;
    const uint8_t* data = planar ? decoded.extended_data[channel] : decoded.extended_data[0];
    toFloats (data, planar ? 0 : channel, planar ? 1 : channels, count, sampleFormat, out);
}

bool StreamDecoder::placeFirstFrame (const AVFrame& decoded)
{
    placeByTimestamp = false;
    if (decoded.pts == AV_NOPTS_VALUE || decoded.pts < 0)
        return false;
    seam = frames = toFrames (decoded.pts);
    seamPosition = packetPosition;
    return true;
}

bool StreamDecoder::isHeldAt (const AVFrame& decoded, juce::int64 start, int count)
{
    seamScratch.resize (static_cast<size_t> (count));
    for (int ch = 0; ch < outputChannels; ++ch)
    {
        convertChannel (decoded, ch, count, seamScratch.data());
        if (std::memcmp (seamScratch.data(), channelData[ch] + start, sizeof (float) * static_cast<size_t> (count))
            != 0)
            return false;
    }
    return true;
}

bool StreamDecoder::reserve (int channels, juce::int64 capacity)
{
    const auto frameCount = static_cast<int> (juce::jlimit<juce::int64> (1, kDecodeCapFrames, capacity));
    if (frameCount > samples.getNumSamples() || channels != samples.getNumChannels())
    {
        // The library's buffer throws when it cannot allocate; the song
        // cannot be held then, whatever the file is like.
        try
        {
            samples.setSize (channels, juce::jmax (frameCount, samples.getNumSamples()), true, false, false);
            HugePages::advise (samples.getWritePointer (0),
                               sizeof (float) * static_cast<size_t> (channels) * static_cast<size_t> (frameCount));
        }
        catch (const std::bad_alloc&)
        {
            throw OutOfMemory ("the decoded song (" + std::to_string (frameCount) + " frames of "
                               + std::to_string (channels) + " channels)");
        }
    }
    channelData = samples.getArrayOfWritePointers();
    return true;
}

unsigned int StreamDecoder::reportedBitsPerSample() const
{
    if (audio->codecpar->bits_per_raw_sample > 0)
        return static_cast<unsigned int> (audio->codecpar->bits_per_raw_sample);

    const auto sampleFormat = ffmpeg().av_get_packed_sample_fmt (static_cast<AVSampleFormat> (outputFormat));
    if (sampleFormat == AV_SAMPLE_FMT_U8 || sampleFormat == AV_SAMPLE_FMT_S16 || sampleFormat == AV_SAMPLE_FMT_S32)
        return static_cast<unsigned int> (8 * ffmpeg().av_get_bytes_per_sample (sampleFormat));

    return kFloatBitsPerSample;
}

juce::int64 StreamDecoder::toFrames (juce::int64 ticks) const
{
    // Before the first frame is decoded, the rate the container states.
    const auto rate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    return rate > 0 ? ffmpeg().av_rescale_q (ticks, audio->time_base, AVRational{1, rate}) : 0;
}

bool StreamDecoder::isContainer (const char* name) const
{
    return isDemuxerAccepted (format->iformat, {name});
}

juce::int64 StreamDecoder::declaredFrames() const
{
    const bool declared = format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM
                          && audio->duration != AV_NOPTS_VALUE && audio->duration > 0;
    return declared ? toFrames (audio->duration) : -1;
}

/** What the container states against what was read and decoded; false only
    when the two provably disagree. */
bool StreamDecoder::containerAgrees()
{
    const auto declared = declaredFrames();

    // The last page's granule position counts the stream's frames from the
    // start of its first packet, the Opus pre-skip included.
    // Decoded untrimmed, the stream holds at least that many.
    if (isContainer ("ogg"))
        return ContainerChecks::oggPagesIntact (*bridge.stream, bridge.origin)
               && (declared < 0 || frames == declared - juce::jmax (0, audio->codecpar->initial_padding)
                   || (untrimmed && frames >= declared));

    // STREAMINFO's rate and channels as the frames decoded, and its total
    // sample count, when the encoder knew it.
    if (isContainer ("flac"))
        return ContainerChecks::flacStreamInfoAgrees (*bridge.stream, bridge.origin, outputRate, outputChannels)
               && (declared < 0 || frames == declared);

    // A Xing or Info header counts the frames after it; every MPEG audio frame
    // of a stream spans the same ticks, so their sum must match exactly.
    if (isContainer ("mp3"))
        return ContainerChecks::mp3StreamIntact (*bridge.stream, bridge.origin, outputRate)
               && (declared < 0 || packetTicks == audio->duration);

    // The sample table lists every packet; the edit list's duration is what
    // the decoded packets must cover.
    if (isContainer ("mov"))
        return ContainerChecks::mp4BoxesSpanFile (*bridge.stream, bridge.origin)
               && Mp4SampleTables::agree (*bridge.stream, bridge.origin)
               && (audio->nb_frames <= 0 || packets == audio->nb_frames) && (declared < 0 || frames >= declared);

    return true;
}

void StreamDecoder::finish()
{
    reader.sampleRate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    reader.numChannels =
        static_cast<unsigned int> (outputChannels > 0 ? outputChannels : audio->codecpar->ch_layout.nb_channels);
    reader.bitsPerSample = reportedBitsPerSample();

    auto length = frames;

    // An MP4's tables are judged even when no frame decoded: they may be
    // why none did.
    if ((outputRate > 0 || isContainer ("mov")) && ! capReached && ! damaged)
    {
        damaged = ! containerAgrees();

        // An MP4 edit list states the presentation length exactly; what the
        // AAC encoder added after it to fill its last frame is not the song,
        // nor is what an untrimmed Vorbis decode holds past its granule position.
        if ((isContainer ("mov") || untrimmed) && declaredFrames() > 0)
            length = juce::jmin (length, declaredFrames());
    }

    if (capReached)
        damaged = true;

    // Shrinking keeps the allocation: no second copy of the song.
    if (! sequential)
        samples.setSize (juce::jmax (1, samples.getNumChannels()), static_cast<int> (length), true, false, true);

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

    const auto available = static_cast<juce::int64> (samples.getNumSamples());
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

        if (ch < samples.getNumChannels() && copied > 0)
            juce::FloatVectorOperations::copy (dest + leadingGap, samples.getReadPointer (ch, static_cast<int> (first)),
                                               copied);
    }

    return true;
}

std::shared_ptr<juce::AudioBuffer<float>> FfmpegAudioFormat::Reader::takeStereoAudio()
{
    if (damaged || samples.getNumSamples() == 0 || samples.getNumChannels() == 0)
        return {};

    auto taken = std::make_shared<juce::AudioBuffer<float>> (std::move (samples));
    samples = {};
    damaged = true; // nothing left to read

    const auto frameCount = taken->getNumSamples();
    if (taken->getNumChannels() == 1)
    {
        taken->setSize (2, frameCount, true, false, false);
        taken->copyFrom (1, 0, *taken, 0, 0, frameCount);
    }
    else if (taken->getNumChannels() > 2)
    {
        auto firstTwo = std::make_shared<juce::AudioBuffer<float>> (2, frameCount);
        for (int ch = 0; ch < 2; ++ch)
            firstTwo->copyFrom (ch, 0, *taken, ch, 0, frameCount);
        taken = std::move (firstTwo);
    }
    return taken;
}

struct FfmpegAudioFormat::SequentialReader::State
{
    State (const juce::String& name, const std::atomic<bool>* cancel)
        : reader (nullptr, name), decoder (reader, unused, cancel, false)
    {
    }

    Reader reader; // holds what the stream states, never samples
    juce::AudioBuffer<float> unused;
    StreamDecoder decoder;
};

FfmpegAudioFormat::SequentialReader::SequentialReader (std::unique_ptr<State> decodeState)
    : state (std::move (decodeState))
{
}

FfmpegAudioFormat::SequentialReader::~SequentialReader() = default;

double FfmpegAudioFormat::SequentialReader::getSampleRate() const noexcept
{
    return state->reader.sampleRate;
}

int FfmpegAudioFormat::SequentialReader::getNumChannels() const noexcept
{
    return static_cast<int> (state->reader.numChannels);
}

int FfmpegAudioFormat::SequentialReader::read (juce::AudioBuffer<float>& dest, int numFrames)
{
    return state->decoder.readSequential (dest, numFrames);
}

bool FfmpegAudioFormat::SequentialReader::hasFinished() const noexcept
{
    return state->decoder.hasFinishedSequential();
}

bool FfmpegAudioFormat::SequentialReader::isDamaged() const noexcept
{
    return state->decoder.damaged;
}

juce::int64 FfmpegAudioFormat::SequentialReader::getLengthInSamples() const noexcept
{
    return state->reader.lengthInSamples;
}

std::unique_ptr<FfmpegAudioFormat::SequentialReader>
FfmpegAudioFormat::createSequentialReader (juce::InputStream& stream)
{
    if (FfmpegLibrary::get() == nullptr)
        return nullptr;

    auto state = std::make_unique<SequentialReader::State> (getFormatName(), cancel);
    if (! state->decoder.openSequential (stream, demuxers))
        return nullptr;
    return std::unique_ptr<SequentialReader> (new SequentialReader (std::move (state)));
}

FfmpegAudioFormat::FfmpegAudioFormat (const juce::String& name, const juce::StringArray& extensions,
                                      const juce::StringArray& demuxerNames)
    : juce::AudioFormat (name, extensions), demuxers (demuxerNames)
{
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
    if (FfmpegLibrary::get() == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    auto reader = std::make_unique<Reader> (sourceStream, getFormatName());

    bool opened = false;
    bool again = false;
    const auto origin = sourceStream->getPosition();
    {
        StreamDecoder decoder (*reader, reader->samples, cancel, true);
        decoder.progress = &decodeProgress;
        opened = decoder.run (*sourceStream, demuxers);
        reader->damaged = decoder.damaged;
        reader->inHalves = decoder.decodedInHalves;
        again = opened && decoder.retry;
    }

    if (again)
    {
        StreamDecoder whole (*reader, reader->samples, cancel, false);
        whole.progress = &decodeProgress;
        opened = sourceStream->setPosition (origin) && whole.run (*sourceStream, demuxers);
        reader->damaged = whole.damaged;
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
