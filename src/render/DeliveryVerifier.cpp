// Delivery verification: the written master is read back with the same
// readers a listener's player would use, never trusted from the render. Its
// figures are measured on the decode, or taken from the words measured as
// they were written where the decode proves to be those very samples.
#include "DeliveryVerifier.h"

#include "audio/AudioFileManager.h"
#include "audio/FfmpegAudioFormat.h"
#include "core/BlockPipeline.h"
#include "core/VectorMath.h"
#include "io/WavContainer.h"
#include "render/DeliveryMeasurement.h"
#include "render/DeliveryMeters.h"
#include "render/SampleDigest.h"

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>

namespace lathewise
{
namespace
{
constexpr const char* kMissingDeliveryMessage = "The completed master is missing or has an invalid audio format.";
constexpr const char* kTruncatedWavMessage = "The completed WAV is truncated or has an invalid data chunk.";
constexpr const char* kUndecodableMessage = "The completed master could not be decoded for verification.";
constexpr const char* kUnexpectedShapeMessage =
    "The completed master has unexpected channels, sample rate, or duration.";
constexpr const char* kIncompleteDecodeMessage = "The completed master could not be decoded completely.";
constexpr const char* kInvalidSamplesMessage = "The completed master contains invalid audio samples.";
constexpr const char* kUnexpectedDurationMessage = "The completed master has an unexpected duration.";

constexpr int kVerifyBlockFrames = 2048;
constexpr size_t kPipelineSlots = 4;
constexpr double kRateToleranceHz = 0.5;
/** Verifications that took what was measured as the file was written. */
std::atomic<int64_t> writtenTaken{0};

/** The share of a verification's progress taken by a compressed file's
    decode, which happens as its reader opens. */
constexpr float kDecodeOnOpenShare = 0.6f;

/** Lets the decoders of the registry report their decode as the first part of
    the verification's progress, and stop it on a cancel. */
void watchDecoders (juce::AudioFormatManager& formats, const ProgressFunction& progress, const CancelFunction& cancel)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* decoder = dynamic_cast<FfmpegAudioFormat*> (formats.getKnownFormat (i)))
            decoder->setDecodeProgress (
                [&progress, &cancel] (double share)
                {
                    if (progress)
                        progress (kDecodeOnOpenShare * static_cast<float> (share));
                    return ! (cancel && cancel());
                });
}

/** The decoder the registry opens a file with by its name, when it is one of
    the FFmpeg decoders, which can also decode it block by block; else nullptr. */
FfmpegAudioFormat* sequentialDecoderFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* format = formats.getKnownFormat (i); format->canHandleFile (file))
            return dynamic_cast<FfmpegAudioFormat*> (format);
    return nullptr;
}

/** A stream read block by block is judged as the whole decode judges it: its
    reader's length first, then its damage, before any block's own fault. So
    the rest of the stream is decoded (unmeasured) to its end; the verdict is
    then the message the whole decode gives, nullptr for none. */
const char* verdictAtEnd (FfmpegAudioFormat::SequentialReader& stream, long long expectedFrames, const char* fault,
                          juce::AudioBuffer<float>& scratch, const CancelFunction& cancel)
{
    while (! stream.hasFinished())
    {
        if (cancel && cancel())
            return DeliveryVerifier::kCancelledMessage;
        stream.read (scratch, kVerifyBlockFrames);
    }
    if (stream.getLengthInSamples() != expectedFrames)
        return kUnexpectedShapeMessage;
    if (stream.isDamaged())
        return kIncompleteDecodeMessage;
    return fault;
}

/** The delivered file opened for its verification: a reader of the whole
    file (a WAV, or a compressed file decoded as its reader opens), or a
    stream an FFmpeg decoder reads block by block. The registry's decoders
    report their decode to progress and stop on a cancel. */
class DeliveryReader
{
public:
    DeliveryReader (const ProgressFunction& progress, const CancelFunction& cancel)
    {
        AudioFileManager::registerBasicFormats (formats);
        watchDecoders (formats, progress, cancel);
    }

    /** A FLAC, MP3 or M4A is decoded as it is measured, a few blocks ahead:
        a delivery at 192 kHz may be far longer than any source held whole. */
    void open (const juce::File& file, ExportFormat::Kind kind, DeliveryVerifier::Decode decode)
    {
        auto* decoder = kind != ExportFormat::Kind::Wav && decode == DeliveryVerifier::Decode::Sequential
                            ? sequentialDecoderFor (formats, file)
                            : nullptr;
        if (decoder != nullptr && (input = file.createInputStream()) != nullptr)
            stream = decoder->createSequentialReader (*input);
        else if (decoder == nullptr)
            reader.reset (formats.createReaderFor (file));
    }

    bool isOpen() const { return reader != nullptr || stream != nullptr; }

    /** Where the blocks' share of the progress starts: after the decode a
        compressed file's reader did as it opened. */
    float blocksProgressStart() const
    {
        return dynamic_cast<FfmpegAudioFormat::Reader*> (reader.get()) != nullptr ? kDecodeOnOpenShare : 0.0f;
    }

    /** Whether the file is stereo at sampleRate and expectedFrames long. A
        stream's length is known at its end, and checked there. */
    bool hasShape (double sampleRate, long long expectedFrames) const
    {
        const auto channels = reader != nullptr ? static_cast<int> (reader->numChannels) : stream->getNumChannels();
        const auto rate = reader != nullptr ? reader->sampleRate : stream->getSampleRate();
        const auto length = reader != nullptr ? static_cast<long long> (reader->lengthInSamples) : expectedFrames;
        return channels == 2 && std::isfinite (rate) && std::abs (rate - sampleRate) <= kRateToleranceHz && length >= 1
               && length == expectedFrames;
    }

    /** Reads frames frames from start into audio; false when they could not all be read. */
    bool read (juce::AudioBuffer<float>& audio, int frames, long long start)
    {
        return reader != nullptr ? reader->read (&audio, 0, frames, start, true, true)
                                 : stream->read (audio, frames) == frames;
    }

    FfmpegAudioFormat::SequentialReader* getStream() const { return stream.get(); }

private:
    juce::AudioFormatManager formats; // outlives the decoders' readers below
    std::unique_ptr<juce::InputStream> input;
    std::unique_ptr<FfmpegAudioFormat::SequentialReader> stream;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

/** The blocks of an opened delivery, judged and measured, or judged and
    fingerprinted. Decoding, the sample check, the left channel's precise true
    peak and the hand-over of the tone run on a second thread, a few blocks
    ahead of the loudness and the right channel's precise true peak on this
    one, which halves the work about evenly; a fingerprint is taken on this
    thread. Every block is judged here in file
    order, in the order of the checks of a single pass (read, cancel,
    samples, length), so the first fault found is the one a single pass
    reports; a block that fails to decode or holds invalid samples is not
    measured, and a fault leaves the measurement unread. */
class BlockChecks
{
public:
    /** Exactly one of meters and digest is given. */
    BlockChecks (DeliveryReader& readerToUse, long long expectedFramesToUse, const ProgressFunction& progressToUse,
                 const CancelFunction& cancelToUse, DeliveryMeters* metersToUse, SampleDigest* digestToUse)
        : reader (readerToUse), expectedFrames (expectedFramesToUse), progress (progressToUse), cancel (cancelToUse),
          blocksFrom (reader.blocksProgressStart()), meters (metersToUse), digest (digestToUse)
    {
    }

    /** Every block through the checks; the first fault's message, or nullptr. */
    const char* run()
    {
        const int64_t blockCount = (expectedFrames + kVerifyBlockFrames - 1) / kVerifyBlockFrames;
        const bool completed = BlockPipeline::run (
            slots, blockCount, [this] (int64_t index, Block& block) { return decode (index, block); },
            [this] (int64_t, Block& block) { return measure (block); });
        if (! completed && fault == nullptr)
            fault = kIncompleteDecodeMessage;
        if (reader.getStream() != nullptr && fault != DeliveryVerifier::kCancelledMessage)
            fault = verdictAtEnd (*reader.getStream(), expectedFrames, fault, slots[0].audio, cancel);
        if (fault != nullptr)
            return fault;
        if (decoded < 1 || decoded != expectedFrames)
            return kUnexpectedDurationMessage;
        return nullptr;
    }

private:
    struct Block
    {
        juce::AudioBuffer<float> audio{2, kVerifyBlockFrames};
        int frames = 0;
        bool readFailed = false;
        bool invalidSamples = false;
    };

    bool decode (int64_t index, Block& block)
    {
        if (faultDecoded)
            return false;
        const long long start = index * kVerifyBlockFrames;
        block.frames = static_cast<int> (std::min<long long> (kVerifyBlockFrames, expectedFrames - start));
        block.readFailed = ! reader.read (block.audio, block.frames, start);
        block.invalidSamples = ! block.readFailed
                               && ! (VectorMath::allFinite (block.audio.getReadPointer (0), block.frames)
                                     && VectorMath::allFinite (block.audio.getReadPointer (1), block.frames));
        faultDecoded = block.readFailed || block.invalidSamples;
        // A block that fails a check leaves the measurement unread.
        if (! faultDecoded && meters != nullptr)
        {
            meters->processPeak (0, block.audio.getReadPointer (0), block.frames);
            meters->processTone (block.audio.getReadPointer (0), block.audio.getReadPointer (1), block.frames);
        }
        return true;
    }

    bool measure (Block& block)
    {
        if (block.readFailed)
            fault = kIncompleteDecodeMessage;
        else if (cancel && cancel())
            fault = DeliveryVerifier::kCancelledMessage;
        else if (block.invalidSamples)
            fault = kInvalidSamplesMessage;
        else if ((decoded += block.frames) > expectedFrames)
            fault = kUnexpectedDurationMessage;
        if (fault != nullptr)
            return false;
        if (meters != nullptr)
        {
            meters->processLoudness (block.audio.getReadPointer (0), block.audio.getReadPointer (1), block.frames);
            meters->processPeak (1, block.audio.getReadPointer (1), block.frames);
        }
        else
            digest->add (block.audio.getReadPointer (0), block.audio.getReadPointer (1), block.frames);
        if (progress)
            progress (blocksFrom
                      + (1.0f - blocksFrom)
                            * static_cast<float> (juce::jmin (1.0, static_cast<double> (decoded)
                                                                       / static_cast<double> (expectedFrames))));
        return true;
    }

    DeliveryReader& reader;
    const long long expectedFrames;
    const ProgressFunction& progress;
    const CancelFunction& cancel;
    const float blocksFrom;
    DeliveryMeters* const meters;
    SampleDigest* const digest;
    std::array<Block, kPipelineSlots> slots;
    bool faultDecoded = false; // the producer stops after the first faulty block
    long long decoded = 0;
    const char* fault = nullptr;
};

/** The file opened, its shape checked and every block through checks; the
    first fault's message, or nullptr. */
const char* checkFile (const juce::File& file, ExportFormat::Kind kind, DeliveryVerifier::Decode decode,
                       double sampleRate, long long expectedFrames, const ProgressFunction& progress,
                       const CancelFunction& cancel, DeliveryMeters* meters, SampleDigest* digest)
{
    DeliveryReader reader (progress, cancel);
    reader.open (file, kind, decode);
    if (cancel && cancel())
        return DeliveryVerifier::kCancelledMessage;
    if (! reader.isOpen())
        return kUndecodableMessage;
    if (! reader.hasShape (sampleRate, expectedFrames))
        return kUnexpectedShapeMessage;
    return BlockChecks (reader, expectedFrames, progress, cancel, meters, digest).run();
}
} // namespace

bool DeliveryVerifier::verify (const juce::File& file, ExportFormat::Kind kind, double sampleRate,
                               long long expectedFrames, LoudnessAnalyzer::Result& measured, juce::String& error,
                               const ProgressFunction& progress, const CancelFunction& cancel, Decode decode,
                               ToneProfile* tone, Timeline::Stream* timeline, const TimelineGrid& grid,
                               ProgrammeReadings* programme, DeliveryMeasurement* written)
{
    error.clear();
    measured = {};
    auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || expectedFrames < 1 || ! file.existsAsFile())
        return fail (kMissingDeliveryMessage);

    // Every kind is delivered gapless (the MP3's LAME header, the M4A's edit
    // list state delay and padding), so the decoded length is exact.
    if (kind == ExportFormat::Kind::Wav && ! WavContainer::hasCompleteDataChunk (file))
        return fail (kTruncatedWavMessage);

    DeliveryMeters::Readings readings;
    readings.tone = tone != nullptr;
    if (timeline != nullptr)
        readings.grid = grid;
    readings.range = programme != nullptr;

    // What was measured as it was written serves when the decode is those very samples.
    DeliveryMeters* meters = nullptr;
    bool fingerprinted = false;
    // One that fell behind is known before the decode.
    if (written != nullptr && kind == ExportFormat::Kind::Wav && written->keptUp()
        && written->getMeters().getReadings().sameAs (readings))
    {
        SampleDigest decoded;
        if (const char* fault =
                checkFile (file, kind, decode, sampleRate, expectedFrames, progress, cancel, nullptr, &decoded))
            return fail (fault);
        fingerprinted = true;
        if (written->finish() && written->getDigest() == decoded)
        {
            meters = &written->getMeters();
            writtenTaken.fetch_add (1, std::memory_order_relaxed);
        }
    }
    std::optional<DeliveryMeters> own;
    if (meters == nullptr)
    {
        own.emplace (sampleRate, expectedFrames, readings);
        // A second decode, after a fingerprint that disagreed, reports no progress of its own.
        if (const char* fault = checkFile (file, kind, decode, sampleRate, expectedFrames,
                                           fingerprinted ? ProgressFunction{} : progress, cancel, &*own, nullptr))
            return fail (fault);
        meters = &*own;
    }
    measured = meters->result();
    const auto toneRead = meters->toneResult (measured.lufs);
    if (tone != nullptr)
        *tone = toneRead;
    if (timeline != nullptr)
        *timeline = meters->timelineResult (measured, toneRead);
    if (programme != nullptr)
        meters->readProgramme (*programme);
    return true;
}

int64_t DeliveryVerifier::writtenMeasurementsTaken() noexcept
{
    return writtenTaken.load (std::memory_order_relaxed);
}
} // namespace lathewise
