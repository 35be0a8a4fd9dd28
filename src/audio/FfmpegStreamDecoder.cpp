#include "FfmpegStreamDecoder.h"

#include "ContainerChecks.h"
#include "FfmpegHalvesDecode.h"
#include "FfmpegLibrary.h"
#include "FfmpegSampleConversion.h"
#include "FfmpegTags.h"
#include "Id3v2Comment.h"
#include "Mp4SampleTables.h"

#include "core/BlockPipeline.h"
#include "core/HugePages.h"
#include "core/OutOfMemory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace lathewise
{
namespace
{
bool isDemuxerAccepted (const AVInputFormat* input, const juce::StringArray& accepted)
{
    // FFmpeg names a demuxer by all the containers it reads: "mov,mp4,m4a,3gp,3g2,mj2".
    for (const auto& name : juce::StringArray::fromTokens (input->name, ",", ""))
        if (accepted.contains (name))
            return true;
    return false;
}
} // namespace

FfmpegStreamDecoder::FfmpegStreamDecoder (FfmpegAudioFormat::Reader& readerToFill,
                                          juce::AudioBuffer<float>& samplesToFill, const std::atomic<bool>* cancelFlag,
                                          bool mayDecodeInHalves)
    : reader (readerToFill), samples (samplesToFill), cancel (cancelFlag), halvesAllowed (mayDecodeInHalves),
      frame (ffmpeg().av_frame_alloc()), capFrames (kDecodeCapFrames)
{
}

bool FfmpegStreamDecoder::openContainer (const juce::StringArray& demuxers)
{
    auto* buffer = static_cast<unsigned char*> (ffmpeg().av_malloc (kIoBufferBytes));
    if (buffer == nullptr)
        return false;

    io.reset (ffmpeg().avio_alloc_context (buffer, kIoBufferBytes, 0, &bridge, &FfmpegStreamBridge::read, nullptr,
                                           &FfmpegStreamBridge::seek));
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
    // FfmpegHalvesDecode); another decoder that works frame by frame decodes on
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

bool FfmpegStreamDecoder::run (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    if (! openOn (stream, demuxers))
        return false;

    FfmpegTags::addTo (format->metadata, reader.metadataValues);

    // FFmpeg keeps an Ogg file's comments with its stream; other containers
    // have only technical stream tags (handler, language).
    if (isContainer ("ogg"))
        FfmpegTags::addTo (audio->metadata, reader.metadataValues);

    FfmpegPointers::Packet packet (FfmpegLibrary::checkMemory (ffmpeg().av_packet_alloc(), "the decoder's packet"));

    // A container stating a length beyond what is ever held is refused before
    // decoding: the reader reports that length and no audio.
    if (statesMoreThan (kMaxDecodedFrames))
    {
        refuse (declaredFrames());
        return true;
    }

    if (inHalves)
    {
        if (! FfmpegHalvesDecode::run (*this, demuxers, packet.get()))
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

bool FfmpegStreamDecoder::openSequential (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    sequential = true;
    capFrames = kMaxSequentialFrames + kStatedLengthAllowance;
    if (! openOn (stream, demuxers))
        return false;

    sequentialPacket.reset (ffmpeg().av_packet_alloc());
    if (sequentialPacket == nullptr || statesMoreThan (kMaxSequentialFrames))
    {
        // Refused before decoding, as the whole decode refuses it.
        refuse (sequentialPacket == nullptr ? 0 : declaredFrames());
        sequentialFinished = true;
        return true;
    }

    decodeUntil (sequentialPacket.get(), 1);
    stateFormat();
    return true;
}

bool FfmpegStreamDecoder::openOn (juce::InputStream& stream, const juce::StringArray& demuxers)
{
    bridge.stream = &stream;
    bridge.origin = stream.getPosition();
    return openContainer (demuxers);
}

/** Whether the container states a length of limit frames or more. FLAC and
    MP4 state the song's length exactly; an MP3's Xing header and an Ogg
    stream's granule positions count encoder delay and padding with it. */
bool FfmpegStreamDecoder::statesMoreThan (juce::int64 limit) const
{
    const bool exact = isContainer ("flac") || isContainer ("mov");
    return declaredFrames() >= limit + (exact ? 0 : kStatedLengthAllowance);
}

/** The stream refused undecoded: the reader states length and the format the
    container states, and is damaged. */
void FfmpegStreamDecoder::refuse (juce::int64 length)
{
    stateFormat();
    reader.lengthInSamples = length;
    damaged = true;
}

/** The rate and channels of the frames decoded, or before the first frame
    those the container states. */
void FfmpegStreamDecoder::stateFormat()
{
    reader.sampleRate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    reader.numChannels =
        static_cast<unsigned int> (outputChannels > 0 ? outputChannels : audio->codecpar->ch_layout.nb_channels);
}

int FfmpegStreamDecoder::readSequential (juce::AudioBuffer<float>& dest, int count)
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
bool FfmpegStreamDecoder::decodeMoreSequential()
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

bool FfmpegStreamDecoder::opensInHalves() const
{
    return BlockPipeline::isThreaded() && isContainer ("flac") && declaredFrames() >= kMinFramesForHalves;
}

/** Reads and decodes packets until at least target frames are held, the
    stream ends (the decoder is then drained), decoding fails or stops at the
    seam, or the cap is reached. */
void FfmpegStreamDecoder::decodeUntil (AVPacket* packet, juce::int64 target)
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
double FfmpegStreamDecoder::shareDecoded()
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
bool FfmpegStreamDecoder::reportProgress()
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

/** FLAC frame headers number the frames (or their first samples) in order:
    each packet must continue the one before, so that no frames are left out,
    repeated, or appended from a second copy of the stream. */
bool FfmpegStreamDecoder::numberContinues (const AVPacket& packet)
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
bool FfmpegStreamDecoder::vorbisOnOnePage() const
{
    const auto position = bridge.stream->getPosition();
    const bool onePage = ContainerChecks::oggAudioOnOnePage (*bridge.stream, bridge.origin);
    return bridge.stream->setPosition (position) && onePage;
}

bool FfmpegStreamDecoder::decodePacket (const AVPacket* packet)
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

bool FfmpegStreamDecoder::append (const AVFrame& decoded)
{
    const auto channels = decoded.ch_layout.nb_channels;

    if (outputChannels == 0)
    {
        if (decoded.sample_rate <= 0 || channels <= 0 || ! FfmpegSampleConversion::isSupported (decoded.format))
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

bool FfmpegStreamDecoder::queueFrames (const AVFrame& decoded, juce::int64 count)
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

void FfmpegStreamDecoder::convertChannel (const AVFrame& decoded, int channel, int count, float* out) const
{
    const auto sampleFormat = static_cast<AVSampleFormat> (decoded.format);
    const auto channels = decoded.ch_layout.nb_channels;
    const bool planar = ffmpeg().av_sample_fmt_is_planar (sampleFormat) != 0;
    const uint8_t* data = planar ? decoded.extended_data[channel] : decoded.extended_data[0];
    FfmpegSampleConversion::toFloats (data, planar ? 0 : channel, planar ? 1 : channels, count, decoded.format, out);
}

bool FfmpegStreamDecoder::placeFirstFrame (const AVFrame& decoded)
{
    placeByTimestamp = false;
    if (decoded.pts == AV_NOPTS_VALUE || decoded.pts < 0)
        return false;
    seam = frames = toFrames (decoded.pts);
    seamPosition = packetPosition;
    return true;
}

bool FfmpegStreamDecoder::isHeldAt (const AVFrame& decoded, juce::int64 start, int count)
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

bool FfmpegStreamDecoder::reserve (int channels, juce::int64 capacity)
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

unsigned int FfmpegStreamDecoder::reportedBitsPerSample() const
{
    if (audio->codecpar->bits_per_raw_sample > 0)
        return static_cast<unsigned int> (audio->codecpar->bits_per_raw_sample);

    const auto sampleFormat = ffmpeg().av_get_packed_sample_fmt (static_cast<AVSampleFormat> (outputFormat));
    if (sampleFormat == AV_SAMPLE_FMT_U8 || sampleFormat == AV_SAMPLE_FMT_S16 || sampleFormat == AV_SAMPLE_FMT_S32)
        return static_cast<unsigned int> (8 * ffmpeg().av_get_bytes_per_sample (sampleFormat));

    return kFloatBitsPerSample;
}

juce::int64 FfmpegStreamDecoder::toFrames (juce::int64 ticks) const
{
    // Before the first frame is decoded, the rate the container states.
    const auto rate = outputRate > 0 ? outputRate : audio->codecpar->sample_rate;
    return rate > 0 ? ffmpeg().av_rescale_q (ticks, audio->time_base, AVRational{1, rate}) : 0;
}

bool FfmpegStreamDecoder::isContainer (const char* name) const
{
    return isDemuxerAccepted (format->iformat, {name});
}

juce::int64 FfmpegStreamDecoder::declaredFrames() const
{
    const bool declared = format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM
                          && audio->duration != AV_NOPTS_VALUE && audio->duration > 0;
    return declared ? toFrames (audio->duration) : -1;
}

/** What the container states against what was read and decoded; false only
    when the two provably disagree. */
bool FfmpegStreamDecoder::containerAgrees()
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

void FfmpegStreamDecoder::finish()
{
    stateFormat();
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
} // namespace lathewise
