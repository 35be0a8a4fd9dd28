#pragma once

#include "FfmpegAudioFormat.h"
#include "FfmpegPointers.h"
#include "FfmpegStreamBridge.h"

#include "core/EngineLimits.h"

#include <atomic>
#include <mutex>
#include <vector>

struct AVFrame;
struct AVPacket;
struct AVStream;

namespace lathewise
{
/** One complete decode of a stream into an FfmpegAudioFormat reader, whole
    or in two halves side by side, or a sequential one handed over in order
    (see FfmpegAudioFormat::SequentialReader), with the checks of what the
    container states against what was decoded. */
class FfmpegStreamDecoder
{
public:
    FfmpegStreamDecoder (FfmpegAudioFormat::Reader& readerToFill, juce::AudioBuffer<float>& samplesToFill,
                         const std::atomic<bool>* cancelFlag, bool mayDecodeInHalves);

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
    friend struct FfmpegHalvesDecode;

    static constexpr int kIoBufferBytes = 32768;
    static constexpr int kDecoderThreads = 2;

    // One more than the longest source the engine accepts.
    static constexpr juce::int64 kMaxDecodedFrames = EngineLimits::kMaxSourceFrames + 1;

    // What a stated length may count beyond the decoded song (MP3 encoder delay
    // and padding, Opus pre-skip), and what an AAC decoder delivers beyond the
    // edit list's end, in frames.
    static constexpr juce::int64 kStatedLengthAllowance = 8192;

    // Decoding stops once this many frames are held, so an over-long stream still
    // reads as too long without being decoded (and held in memory) to its end;
    // room for the padding an edit list then trims.
    static constexpr juce::int64 kDecodeCapFrames = kMaxDecodedFrames + kStatedLengthAllowance;

    // One more than the longest delivery, which the sequential decode reads.
    static constexpr juce::int64 kMaxSequentialFrames = EngineLimits::kMaxDeliveryFrames + 1;

    // Room made for a stream whose length nobody states: a minute at 44.1 kHz,
    // doubled as needed.
    static constexpr juce::int64 kInitialCapacityFrames = 60 * 44100;

    // A FLAC song this long or longer decodes in two halves, one per core; about
    // twelve seconds at 44.1 kHz.
    static constexpr juce::int64 kMinFramesForHalves = juce::int64{1} << 19;

    // Reported for decoders whose output is floating point (AAC, MP3, Vorbis, Opus).
    static constexpr unsigned int kFloatBitsPerSample = 32;

    bool openOn (juce::InputStream& stream, const juce::StringArray& demuxers);
    bool openContainer (const juce::StringArray& demuxers);
    bool statesMoreThan (juce::int64 limit) const;
    void refuse (juce::int64 length);
    void stateFormat();
    bool opensInHalves() const;
    void decodeUntil (AVPacket* packet, juce::int64 target);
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

    FfmpegStreamBridge bridge;
    std::mutex streamLock; // the stream's, while the halves share it
    FfmpegPointers::IoContext io;
    FfmpegPointers::Input format;
    FfmpegPointers::CodecContext codec;
    FfmpegPointers::Frame frame;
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
    int outputFormat = -1; // an AVSampleFormat, none until the first frame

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
    juce::int64 capFrames = 0; // frames decoded at most
    juce::int64 songEnd = -1;
    FfmpegPointers::Packet sequentialPacket;
    std::vector<std::vector<float>> queued;
    size_t queuedFrom = 0;
};
} // namespace lathewise
