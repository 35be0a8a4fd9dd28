// Renders a song through the mastering chain offline: the block engine, loudness
// matching and the export pipeline, which renders into a hidden temporary file
// beside the destination, verifies the written file by decoding it, writes the
// report, and only then moves both into place.
#include "OfflineRenderer.h"

#include "audio/AudioFileManager.h"
#include "audio/MetadataCleaner.h"
#include "metering/TruePeakLimiter.h"
#include "render/ExportReport.h"
#include "render/LossyEncoders.h"
#include "render/NoReplaceMove.h"
#include "render/OfflineResampler.h"
#include "render/WavContainer.h"
#include "dsp/MasteringProcessor.h"
#include "dsp/PhaseCoherentMultiband.h"
#include "metering/StreamingMeterProcessor.h"
#include "settings/HiddenTemporaryFile.h"
#include "settings/Utf8Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace lathewise
{
namespace
{
/** The meter generation every render measures under. */
constexpr unsigned long long kMeterGeneration = 1;
/** Progress share of each loudness-matching pass: the measuring pass and three verifications. */
constexpr float kLoudnessPassShare = 0.25f;

int64_t stereoBytes (int64_t frames)
{
    return frames * 2 * static_cast<int64_t> (sizeof (float));
}

/** Sizes buffer to two channels of frames (then runs alsoAllocate) unless that
    exceeds maxBytes, unavailable is already set, or memory runs out; each
    failure sets unavailable and leaves the buffer empty. */
template <typename AlsoAllocate>
bool sizeWithin (juce::AudioBuffer<float>& buffer, int64_t frames, int64_t maxBytes, bool& unavailable,
                 AlsoAllocate&& alsoAllocate)
{
    if (unavailable || stereoBytes (frames) > maxBytes)
    {
        unavailable = true;
        return false;
    }
    try
    {
        buffer.setSize (2, static_cast<int> (frames), false, false, true);
        alsoAllocate();
    }
    catch (const std::bad_alloc&)
    {
        buffer.setSize (0, 0);
        unavailable = true;
        return false;
    }
    return true;
}
} // namespace

bool OfflineRenderer::PreGainCache::canReplay (const juce::AudioBuffer<float>& src, double rate,
                                               const ParameterState& s) const
{
    return recorded && source == &src && sampleRate == rate && MasteringProcessor::sameBeforeGain (settings, s);
}

bool OfflineRenderer::PreGainCache::canReplayMaster (const juce::AudioBuffer<float>& src, double rate,
                                                     const ParameterState& s) const
{
    return masterRecorded && source == &src && sampleRate == rate && masterSettings == s;
}

bool OfflineRenderer::PreGainCache::allocateMaster (int64_t songFrames)
{
    if (master.getNumSamples() == songFrames)
        return true;
    const auto budget = kPreGainCacheMaxBytes - stereoBytes (audio.getNumSamples());
    return sizeWithin (master, songFrames, budget, masterUnavailable, [] {});
}

bool OfflineRenderer::replayMaster (const PreGainCache& cache, RenderStats& stats, const BlockSink& sink,
                                    const ProgressFunction& progress, const CancelFunction& cancel)
{
    const int total = cache.master.getNumSamples();
    juce::AudioBuffer<float> work (2, kBlockFrames);
    for (int offset = 0; offset < total; offset += kBlockFrames)
    {
        if (cancel && cancel())
            return false;
        const int count = std::min (kBlockFrames, total - offset);
        work.setSize (2, count, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, cache.master, ch, offset, count);
        if (sink && ! sink (work, 0, count))
            return false;
        if (progress)
            progress (static_cast<float> (offset + count) / static_cast<float> (total));
    }
    stats = cache.masterStats;
    return true;
}

bool OfflineRenderer::PreGainCache::allocate (int64_t totalFrames)
{
    const auto blocks = static_cast<size_t> ((totalFrames + kBlockFrames - 1) / kBlockFrames);
    return sizeWithin (audio, totalFrames, kPreGainCacheMaxBytes, unavailable,
                       [this, blocks] { clearedBlocks.assign (blocks, false); });
}

bool OfflineRenderer::processMasterBlocks (const juce::AudioBuffer<float>& source, double sampleRate,
                                           const ParameterState& settings, RenderStats& stats, const BlockSink& sink,
                                           const ProgressFunction& progress, const CancelFunction& cancel,
                                           PreGainCache* cache)
{
    const int sourceLength = source.getNumSamples();
    const int sourceChannels = source.getNumChannels();
    if (sourceLength < 1 || sourceChannels < 1 || ! (sampleRate > 0.0))
        return false;
    if (cancel && cancel())
        return false;
    if (cache != nullptr && cache->canReplayMaster (source, sampleRate, settings))
        return replayMaster (*cache, stats, sink, progress, cancel);

    // The chain and the meter are large; they live on the heap for this call only.
    auto processor = std::make_unique<MasteringProcessor>();
    processor->prepare (sampleRate, kBlockFrames);
    processor->setParameters (settings);
    processor->setFixedSettings (true); // the settings stay as they are for the whole render

    auto meter = std::make_unique<StreamingMeterProcessor>();
    meter->prepare (sampleRate);

    // The chain delays its output by the multiband's linear-phase crossovers
    // plus the limiter's look-ahead; that many leading frames are dropped and
    // as many frames of tail are rendered past the source's end.
    const int64_t latency = static_cast<int64_t> (processor->getTruePeakLimiter().lookAheadSamples)
                            + PhaseCoherentMultiband::kLatencySamples;
    const auto songLength = static_cast<int64_t> (sourceLength);
    const int64_t total = songLength + latency;
    const int rightChannel = std::min (sourceChannels, 2) - 1; // a mono source feeds both sides

    // A recorded cache replaces the stages before the gain; an empty one is
    // filled by this pass when it may hold the whole render.
    const bool replaying = cache != nullptr && cache->canReplay (source, sampleRate, settings);
    bool recording = false;
    if (cache != nullptr && ! replaying && ! cache->recorded && cache->allocate (total))
    {
        recording = true;
        cache->source = &source;
        cache->sampleRate = sampleRate;
        cache->settings = settings;
    }

    // A verification pass keeps what it delivers for the delivery render.
    const bool keepingMaster = replaying && settings.normalizeActive && cache->allocateMaster (songLength);
    if (keepingMaster)
        cache->masterRecorded = false;

    juce::AudioBuffer<float> work (2, kBlockFrames);
    int64_t delivered = 0;

    for (int64_t offset = 0; offset < total; offset += kBlockFrames)
    {
        if (cancel && cancel())
            return false;

        const auto blockLength = static_cast<int> (std::min<int64_t> (kBlockFrames, total - offset));
        const auto blockIndex = static_cast<size_t> (offset / kBlockFrames);
        const auto cacheStart = static_cast<int> (offset);
        work.setSize (2, blockLength, false, false, true);
        work.clear();
        if (replaying)
        {
            if (! cache->clearedBlocks[blockIndex])
                for (int ch = 0; ch < 2; ++ch)
                    work.copyFrom (ch, 0, cache->audio, ch, cacheStart, blockLength);
        }
        else
        {
            if (offset < songLength)
            {
                const auto count = static_cast<int> (std::min<int64_t> (songLength - offset, blockLength));
                const auto start = static_cast<int> (offset);
                work.copyFrom (0, 0, source, 0, start, count);
                work.copyFrom (1, 0, source, rightChannel, start, count);
            }
            processor->processBeforeGain (work, offset, songLength);
            if (recording)
            {
                cache->clearedBlocks[blockIndex] = work.hasBeenCleared();
                if (! work.hasBeenCleared())
                    for (int ch = 0; ch < 2; ++ch)
                        cache->audio.copyFrom (ch, cacheStart, work, ch, 0, blockLength);
            }
        }
        processor->processFromGain (work);

        const int64_t skip = std::max<int64_t> (0, latency - offset);
        const int64_t count = std::min<int64_t> (songLength + latency - offset - skip, blockLength - skip);
        if (count >= 1)
        {
            const auto first = static_cast<int> (skip);
            const auto frames = static_cast<int> (count);
            meter->process (work.getReadPointer (0, first), work.getReadPointer (1, first), frames, kMeterGeneration);
            if (sink && ! sink (work, first, frames))
                return false;
            if (keepingMaster)
                for (int ch = 0; ch < 2; ++ch)
                    cache->master.copyFrom (ch, static_cast<int> (delivered), work, ch, first, frames);
            delivered += count;
        }

        if (progress)
            progress (static_cast<float> (std::min (total, offset + blockLength)) / static_cast<float> (total));
    }

    if (delivered != songLength)
        return false;

    if (recording)
        cache->recorded = true;

    const auto snapshot = meter->snapshot (0.0f, false);
    stats.measured.lufs = snapshot.integratedValid ? snapshot.integratedLufs : LoudnessAnalyzer::kNoLoudnessLufs;
    stats.measured.truePeak = std::max (snapshot.truePeakDb[0], snapshot.truePeakDb[1]);
    stats.measured.samplePeak = std::max (snapshot.samplePeakDb[0], snapshot.samplePeakDb[1]);
    stats.maxGainReductionDb = processor->getTruePeakLimiter().maxGainReductionDb;
    if (keepingMaster)
    {
        cache->masterSettings = settings;
        cache->masterStats = stats;
        cache->masterRecorded = true;
    }
    return true;
}

bool OfflineRenderer::renderToBuffer (const juce::AudioBuffer<float>& source, double sampleRate,
                                      const ParameterState& settings, juce::AudioBuffer<float>& output,
                                      RenderStats& stats, ProgressFunction progress, CancelFunction cancel)
{
    const int length = source.getNumSamples();
    output.setSize (2, length);
    output.clear();

    int writePosition = 0;
    const BlockSink sink =
        [&output, &writePosition, length] (const juce::AudioBuffer<float>& block, int start, int count)
    {
        if (count > length - writePosition)
            return false;
        output.copyFrom (0, writePosition, block, 0, start, count);
        output.copyFrom (1, writePosition, block, 1, start, count);
        writePosition += count;
        return true;
    };

    if (processMasterBlocks (source, sampleRate, settings, stats, sink, progress, cancel) && writePosition == length)
        return true;

    if (output.getNumChannels() > 0 || output.getNumSamples() > 0)
        output.setSize (0, 0);
    return false;
}

bool OfflineRenderer::resolveLoudnessInternal (const juce::AudioBuffer<float>& source, double sampleRate,
                                               ParameterState& settings, juce::String& error,
                                               const CancelFunction& cancel, ProgressFunction progress,
                                               PreGainCache* cache)
{
    const auto cancelled = [&cancel] { return cancel && cancel(); };

    if (cancelled())
    {
        error = kLoudnessCancelledMessage;
        return false;
    }
    if (! (sampleRate > 0.0) || source.getNumSamples() < 1 || source.getNumChannels() < 1)
    {
        error = kNoAudioForLoudnessMessage;
        return false;
    }
    if (! settings.normalizeActive)
    {
        if (progress)
            progress (1.0f);
        return true;
    }

    // Pass p fills the quarter p of the matching's progress.
    const auto passProgress = [&progress] (int pass) -> ProgressFunction
    {
        if (! progress)
            return {};
        return [&progress, pass] (float x) { progress ((x + static_cast<float> (pass)) * kLoudnessPassShare); };
    };

    // Measuring pass: the master without any loudness-match gain. With the
    // true-peak target off the limiter holds its 0 dBTP emergency ceiling, so
    // the measured true peak is the unnormalised master's.
    ParameterState unnormalised = settings;
    unnormalised.normalizeActive = false;
    unnormalised.normalizeGainDb = 0.0f;
    unnormalised.useTruePeak = false;
    RenderStats measuring;
    if (! processMasterBlocks (source, sampleRate, unnormalised, measuring, {}, passProgress (0), cancel, cache))
    {
        error = cancelled() ? kLoudnessCancelledMessage : kLoudnessAnalysisFailedMessage;
        return false;
    }

    const float unnormalisedTruePeak = measuring.measured.truePeak;
    const float unnormalisedLufs = measuring.measured.lufs;
    const float headroom = settings.useTruePeak
                               ? (settings.ceilingDb + kLoudnessHeadroomAboveCeilingDb) - unnormalisedTruePeak
                               : kHeadroomWithoutTruePeakDb;
    const float wanted = settings.targetLufs - unnormalisedLufs;
    const float first = (std::isnan (headroom) || std::isnan (wanted)) ? wanted : std::min (headroom, wanted);
    settings.normalizeGainDb = std::clamp (first, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);

    const float bound = headroom + kHeadroomSlackDb;
    for (int pass = 1; pass <= kLoudnessVerificationPasses; ++pass)
    {
        RenderStats verifying;
        if (! processMasterBlocks (source, sampleRate, settings, verifying, {}, passProgress (pass), cancel, cache))
        {
            error = cancelled() ? kLoudnessCancelledMessage : kLoudnessVerificationFailedMessage;
            return false;
        }
        const float missing = settings.targetLufs - verifying.measured.lufs;
        if (std::abs (missing) <= kLoudnessToleranceLu)
            break;
        const float candidate = missing + settings.normalizeGainDb;
        if (candidate > bound)
            break;
        settings.normalizeGainDb = std::clamp (candidate, -kMaxNormalizeGainDb, kMaxNormalizeGainDb);
    }

    if (progress)
        progress (1.0f);
    return true;
}

bool OfflineRenderer::resolveLoudness (const AudioFileManager& audio, ParameterState& settings, juce::String& error,
                                       CancelFunction cancel)
{
    if (! audio.hasAudio())
    {
        error = kNoMusicForLoudnessMessage;
        return false;
    }
    PreGainCache cache;
    return resolveLoudnessInternal (audio.getBuffer(), audio.getSampleRate(), settings, error, cancel, {}, &cache);
}

bool OfflineRenderer::resolveLoudness (const juce::AudioBuffer<float>& source, double sampleRate,
                                       ParameterState& settings, juce::String& error, CancelFunction cancel)
{
    PreGainCache cache;
    return resolveLoudnessInternal (source, sampleRate, settings, error, cancel, {}, &cache);
}

// ---- Export pipeline ------------------------------------------------------

namespace
{
constexpr const char* kNoMusicMessage = "Add a music file first, then export your master.";
constexpr const char* kCancelledMessage = "Export canceled. No partial files were kept.";
constexpr const char* kCannotCreateFileMessage = "Could not create the master file. Pick another folder or name.";
constexpr const char* kCannotConvertMessage = "Could not convert the master to the selected sample rate.";
constexpr const char* kIncompleteWriteMessage = "The master could not be written completely.";
constexpr const char* kRenderFailedMessage = "Could not render the master.";
constexpr const char* kReportNotSavedMessage =
    "The master and its verification report could not be saved completely. No partial files were kept.";
constexpr const char* kCannotPlaceMasterMessage =
    "The verified master could not replace the destination file. Choose another location.";

constexpr const char* kMissingDeliveryMessage = "The completed master is missing or has an invalid audio format.";
constexpr const char* kTruncatedWavMessage = "The completed WAV is truncated or has an invalid data chunk.";
constexpr const char* kUndecodableMessage = "The completed master could not be decoded for verification.";
constexpr const char* kUnexpectedShapeMessage =
    "The completed master has unexpected channels, sample rate, or duration.";
constexpr const char* kIncompleteDecodeMessage = "The completed master could not be decoded completely.";
constexpr const char* kInvalidSamplesMessage = "The completed master contains invalid audio samples.";
constexpr const char* kUnexpectedDurationMessage = "The completed master has an unexpected duration.";

constexpr float kLossyHeadroomDb = 1.0f;
constexpr double kMaxLossyRateHz = 48000.0;
constexpr double kSameRateToleranceHz = 1.0e-6;
constexpr float kCeilingToleranceDb = 0.05f;
constexpr int kWriterBufferBytes = 32768;
constexpr int kVerifyBlockFrames = 2048;
constexpr int kVerifyFlushFrames = 64;
constexpr long long kLossyLengthToleranceFrames = 4096;
constexpr double kRateToleranceHz = 0.5;

constexpr float kMatchingShare = 0.55f;
constexpr float kProgressWithoutMatching = 0.1f;
constexpr float kRenderEnd = 0.9f;
constexpr float kResampledRenderShare = 0.75f;
constexpr float kAfterConversion = 0.88f;
constexpr float kVerifyShare = 0.09f;

bool isLossy (ExportFormat::Kind kind)
{
    return kind != ExportFormat::Kind::Wav;
}

LoudnessAnalyzer::Result floorResult()
{
    return {-70.0f, -70.0f, -70.0f};
}

/** Where the rendered audio goes: straight into the writer, or collected whole
    for a sample-rate conversion. */
struct DeliverySink
{
    juce::AudioFormatWriter* writer = nullptr;
    juce::AudioBuffer<float>* collected = nullptr;
    int collectedFrames = 0;
    bool writeFailed = false;

    bool operator() (const juce::AudioBuffer<float>& block, int start, int count)
    {
        if (collected == nullptr)
        {
            writeFailed = ! writer->writeFromAudioSampleBuffer (block, start, count);
            return ! writeFailed;
        }
        if (collectedFrames + count > collected->getNumSamples())
            collected->setSize (2, juce::jmax (collectedFrames + count, collected->getNumSamples() * 2), true, true);
        for (int ch = 0; ch < 2; ++ch)
            collected->copyFrom (ch, collectedFrames, block, ch, start, count);
        collectedFrames += count;
        return true;
    }
};

/** Owns the two hidden temporary files and removes them unless delivered. */
struct PendingFiles
{
    juce::TemporaryFile audio;
    juce::TemporaryFile report;

    PendingFiles (const juce::File& output, const juce::File& reportFile)
        : audio (output, HiddenTemporaryFile::beside (output)),
          report (reportFile, HiddenTemporaryFile::beside (reportFile))
    {
    }

    void discard()
    {
        audio.deleteTemporaryFile();
        report.deleteTemporaryFile();
    }
};

double deliveryRateFor (const OfflineRenderer::Options& options, double sourceRate)
{
    double rate = options.targetSampleRate > 0.0 ? options.targetSampleRate : sourceRate;
    if (isLossy (options.format) && rate > kMaxLossyRateHz)
        rate = std::fmod (rate, 44100.0) == 0.0 ? 44100.0 : 48000.0;
    return std::abs (rate - sourceRate) > kSameRateToleranceHz ? rate : sourceRate;
}

/** The tags written into the file; every one but the comment is one line. */
juce::StringPairArray fileMetadata (TrackMetadata metadata)
{
    for (auto* field : {&metadata.title, &metadata.artist, &metadata.album, &metadata.genre, &metadata.date})
        *field = Utf8Text::oneLine (*field);
    juce::StringPairArray pairs;
    const auto all = metadata.toWavMetadata();
    for (int i = 0; i < all.size(); ++i)
        if (! MetadataCleaner::looksLikeAiJunk (all.getAllValues()[i]))
            pairs.set (all.getAllKeys()[i], all.getAllValues()[i]);
    return pairs;
}

/** The WAV writer on the audio temporary file; the stream pointer stays valid
    while the writer lives, so its status can be read after the last write. */
struct WavTarget
{
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;
};

bool openWavWriter (const juce::File& file, double rate, int bits, const juce::StringPairArray& metadata,
                    WavTarget& target, juce::String& error)
{
    if (file.exists() && ! file.deleteFile())
    {
        error = LossyEncoders::kCannotReplaceMessage;
        return false;
    }
    auto stream = std::make_unique<juce::FileOutputStream> (file, kWriterBufferBytes);
    if (! stream->openedOk())
    {
        error = kCannotCreateFileMessage;
        return false;
    }
    juce::WavAudioFormat wav;
    target.writer.reset (wav.createWriterFor (stream.get(), rate, 2, bits, metadata, 0));
    if (target.writer == nullptr)
    {
        error = "Could not create the " + juce::String (bits) + "-bit WAV writer.";
        return false;
    }
    target.stream = stream.release();
    return true;
}

/** Completes the file (header sizes, buffered data) and reports whether every
    byte reached the disk. */
bool closeWriter (WavTarget& target)
{
    if (target.writer == nullptr)
        return true;
    const bool flushed = target.writer->flush() && target.stream->getStatus().wasOk();
    // The writer's flush leaves the stream at the end of the file. A short write
    // (a file-size limit or a full disk reached part-way through a buffer) does
    // not show in the stream's status; the length on disk does.
    const auto fileBytes = target.stream->getPosition();
    const auto file = target.stream->getFile();
    target.writer.reset();
    return flushed && file.getSize() == fileBytes;
}

/** The whole converted buffer through a fresh limiter at the working ceiling. */
float limitConvertedBuffer (juce::AudioBuffer<float>& buffer, double rate, float ceilingDb)
{
    TruePeakLimiter limiter;
    limiter.prepare (rate, 2, buffer.getNumSamples());
    limiter.setCeilingDbTP (ceilingDb);
    limiter.setEnabled (true);
    limiter.process (buffer);
    return limiter.maxGainReductionDb;
}
} // namespace

juce::File OfflineRenderer::reportFileFor (const juce::File& audioFile)
{
    return ExportReport::fileFor (audioFile);
}

bool OfflineRenderer::render (const AudioFileManager& audio, ParameterState settings, const Options& options,
                              juce::String& error, ProgressFunction progress, CancelFunction cancel)
{
    if (! audio.hasAudio())
    {
        error = kNoMusicMessage;
        return false;
    }
    return render (audio.getBuffer(), audio.getSampleRate(), audio.getDisplayName(), std::move (settings), options,
                   error, std::move (progress), std::move (cancel));
}

bool OfflineRenderer::render (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                              ParameterState settings, const Options& options, juce::String& error,
                              ProgressFunction progress, CancelFunction cancel)
{
    return renderExport (source, sourceRate, sourceName, std::move (settings), options, error, std::move (progress),
                         std::move (cancel), true);
}

bool OfflineRenderer::renderExport (const juce::AudioBuffer<float>& source, double sourceRate,
                                    const juce::String& sourceName, ParameterState settings, const Options& options,
                                    juce::String& error, ProgressFunction progress, CancelFunction cancel,
                                    bool reuseBeforeGain)
{
    auto report = [&progress] (float fraction)
    {
        if (progress)
            progress (fraction);
    };
    auto cancelRequested = [&cancel] { return cancel && cancel(); };

    if (! (sourceRate > 0.0) || source.getNumSamples() < 1 || source.getNumChannels() < 1)
    {
        error = kNoMusicMessage;
        return false;
    }

    const float requestedCeilingDb = settings.ceilingDb;
    if (isLossy (options.format))
        settings.ceilingDb -= kLossyHeadroomDb;

    PendingFiles files (options.outputFile, reportFileFor (options.outputFile));
    auto fail = [&files, &error] (const juce::String& message)
    {
        files.discard();
        error = message;
        return false;
    };

    if (cancelRequested())
        return fail (kCancelledMessage);

    // 1. Loudness matching on the render's own copy of the settings. Its
    //    passes and the delivery render share the chain's output before the
    //    loudness-match gain: only the first pass runs the whole chain.
    PreGainCache cache;
    PreGainCache* const sharedCache = reuseBeforeGain && settings.normalizeActive ? &cache : nullptr;
    if (settings.normalizeActive)
    {
        juce::String matchError;
        if (! resolveLoudnessInternal (
                source, sourceRate, settings, matchError, cancel, [&report] (float x) { report (kMatchingShare * x); },
                sharedCache))
            return fail (cancelRequested() ? juce::String (kCancelledMessage) : matchError);
    }
    else
    {
        report (kProgressWithoutMatching);
    }

    // 2. Delivery rate and the writer on the hidden temporary file.
    const auto metadata = fileMetadata (options.metadata);
    const double deliveryRate = deliveryRateFor (options, sourceRate);
    const bool resampling = deliveryRate != sourceRate;
    const int sourceFrames = source.getNumSamples();
    const long long expectedFrames =
        resampling ? OfflineResampler::outputLengthFor (sourceFrames, sourceRate, deliveryRate) : sourceFrames;

    RenderStats stats;
    stats.measured = floorResult();

    WavTarget target;
    std::unique_ptr<juce::AudioFormatWriter> lossyWriter;
    if (isLossy (options.format))
    {
        juce::String lossyError;
        lossyWriter = LossyEncoders::createWriter (files.audio.getFile(), options.format, options.qualityIndex,
                                                   deliveryRate, options.metadata, lossyError);
        if (lossyWriter == nullptr)
            return fail (lossyError.isNotEmpty()
                             ? lossyError
                             : "Could not create the " + ExportFormat::label (options.format) + " encoder.");
    }
    else
    {
        juce::String writerError;
        const int bits = ExportFormat::quality (ExportFormat::Kind::Wav, options.qualityIndex).value;
        if (! openWavWriter (files.audio.getFile(), deliveryRate, bits, metadata, target, writerError))
            return fail (writerError);
    }
    auto* writer = lossyWriter != nullptr ? lossyWriter.get() : target.writer.get();

    // 3. The delivery render, streamed into the writer or collected for conversion.
    const float renderStart = settings.normalizeActive ? kMatchingShare : kProgressWithoutMatching;
    const float renderShare = (kRenderEnd - renderStart) * (resampling ? kResampledRenderShare : 1.0f);
    juce::AudioBuffer<float> collected;
    DeliverySink sink{writer, resampling ? &collected : nullptr};
    if (resampling)
        collected.setSize (2, sourceFrames);

    bool rendered = processMasterBlocks (
        source, sourceRate, settings, stats,
        [&sink] (const juce::AudioBuffer<float>& b, int s, int n) { return sink (b, s, n); },
        [&] (float x) { report (renderStart + x * renderShare); }, cancel, sharedCache);

    if (rendered && resampling)
    {
        collected.setSize (2, sink.collectedFrames, true);
        juce::AudioBuffer<float> converted;
        if (! OfflineResampler::convert (collected, sourceRate, deliveryRate, converted))
        {
            target.writer.reset();
            lossyWriter.reset();
            return fail (kCannotConvertMessage);
        }
        report (kAfterConversion);
        if (settings.useTruePeak)
            stats.maxGainReductionDb = juce::jmax (stats.maxGainReductionDb,
                                                   limitConvertedBuffer (converted, deliveryRate, settings.ceilingDb));
        stats.measured = LoudnessAnalyzer::analyze (converted, deliveryRate, nullptr);
        sink.writeFailed = ! writer->writeFromAudioSampleBuffer (converted, 0, converted.getNumSamples());
    }

    const bool complete = closeWriter (target) && ! sink.writeFailed;
    lossyWriter.reset();
    if (! rendered || ! complete)
        return fail (cancelRequested() ? kCancelledMessage
                     : ! complete      ? kIncompleteWriteMessage
                                       : kRenderFailedMessage);

    if (cancelRequested())
        return fail (kCancelledMessage);

    // 4. Decode what was written and measure it; its figures are the ones reported.
    juce::String verifyError;
    if (! verifyDelivery (
            files.audio.getFile(), options.format, deliveryRate, expectedFrames, stats.measured, verifyError,
            [&report] (float x) { report (kRenderEnd + kVerifyShare * x); }, cancel))
        return fail (verifyError);

    if (settings.useTruePeak && stats.measured.truePeak > requestedCeilingDb + kCeilingToleranceDb)
        return fail ("The encoded master exceeds your true-peak ceiling (" + juce::String (stats.measured.truePeak, 2)
                     + " dBTP). Lower the ceiling or choose WAV and export again.");

    if (options.writeReport)
    {
        ExportReport::Values values;
        values.metadata = options.metadata;
        values.sourceName = sourceName;
        values.outputName = options.outputFile.getFileName();
        values.kind = options.format;
        values.qualityIndex = options.qualityIndex;
        values.deliveryRate = deliveryRate;
        values.sourceRate = sourceRate;
        values.resampled = resampling;
        values.presetName = options.presetName;
        values.targetLufs = settings.targetLufs;
        values.normalizeActive = settings.normalizeActive;
        values.useTruePeak = settings.useTruePeak;
        values.requestedCeilingDb = requestedCeilingDb;
        values.lossyHeadroomDb = kLossyHeadroomDb;
        values.measuredLufs = stats.measured.lufs;
        values.truePeakDb = stats.measured.truePeak;
        values.samplePeakDb = stats.measured.samplePeak;
        values.maxGainReductionDb = stats.maxGainReductionDb;
        values.finalCharacter = static_cast<int> (settings.finalCharacter);
        values.date = juce::Time::getCurrentTime();
        if (! ExportReport::write (files.report.getFile(), ExportReport::build (values)))
            return fail (kReportNotSavedMessage);
    }

    if (cancelRequested())
        return fail (kCancelledMessage);

    // 5. Into place. The audio never replaces a file that appeared at the
    //    destination while the song was rendering.
    if (! NoReplaceMove::move (files.audio.getFile(), options.outputFile))
        return fail (kCannotPlaceMasterMessage);

    if (options.writeReport && ! files.report.overwriteTargetFileWithTemporary())
    {
        files.report.deleteTemporaryFile();
        error = "The verified master was saved, but its text report could not be saved. Audio: "
                + options.outputFile.getFullPathName();
        return false;
    }

    report (1.0f);
    return true;
}

bool OfflineRenderer::verifyDelivery (const juce::File& file, ExportFormat::Kind kind, double sampleRate,
                                      long long expectedFrames, LoudnessAnalyzer::Result& measured, juce::String& error,
                                      ProgressFunction progress, CancelFunction cancel)
{
    error.clear();
    measured = floorResult();
    auto fail = [&error] (const char* message)
    {
        error = message;
        return false;
    };

    if (! std::isfinite (sampleRate) || ! (sampleRate > 0.0) || expectedFrames < 1 || ! file.existsAsFile())
        return fail (kMissingDeliveryMessage);

    const long long tolerance = isLossy (kind) ? kLossyLengthToleranceFrames : 0;
    if (! isLossy (kind) && ! WavContainer::hasCompleteDataChunk (file))
        return fail (kTruncatedWavMessage);

    auto meter = std::make_unique<StreamingMeterProcessor>();
    meter->prepare (sampleRate);
    juce::AudioFormatManager formats;
    AudioFileManager::registerBasicFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return fail (kUndecodableMessage);

    const auto length = static_cast<long long> (reader->lengthInSamples);
    if (reader->numChannels != 2 || ! std::isfinite (reader->sampleRate)
        || std::abs (reader->sampleRate - sampleRate) > kRateToleranceHz || length < 1
        || std::abs (length - expectedFrames) > tolerance)
        return fail (kUnexpectedShapeMessage);

    juce::AudioBuffer<float> block (2, kVerifyBlockFrames);
    long long decoded = 0;
    while (decoded < length)
    {
        const auto count = static_cast<int> (std::min<long long> (kVerifyBlockFrames, length - decoded));
        if (! reader->read (&block, 0, count, decoded, true, true))
            return fail (kIncompleteDecodeMessage);
        if (cancel && cancel())
            return fail (kCancelledMessage);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* samples = block.getReadPointer (ch);
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (samples[i]))
                    return fail (kInvalidSamplesMessage);
        }
        decoded += count;
        if (decoded > expectedFrames + tolerance)
            return fail (kUnexpectedDurationMessage);
        meter->process (block.getReadPointer (0), block.getReadPointer (1), count, kMeterGeneration);
        if (progress)
            progress (static_cast<float> (
                juce::jmin (1.0, static_cast<double> (decoded) / static_cast<double> (expectedFrames))));
    }
    if (decoded < 1 || std::abs (decoded - expectedFrames) > tolerance)
        return fail (kUnexpectedDurationMessage);

    // Silence pushes the last samples through the true-peak interpolator's history.
    block.clear();
    meter->process (block.getReadPointer (0), block.getReadPointer (1), kVerifyFlushFrames, kMeterGeneration);
    const auto snapshot = meter->snapshot (0.0f, false);
    measured.lufs = snapshot.integratedValid ? snapshot.integratedLufs : -70.0f;
    measured.truePeak = juce::jmax (snapshot.truePeakDb[0], snapshot.truePeakDb[1]);
    measured.samplePeak = juce::jmax (snapshot.samplePeakDb[0], snapshot.samplePeakDb[1]);
    return true;
}
} // namespace lathewise
