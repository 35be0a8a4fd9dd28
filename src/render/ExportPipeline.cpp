// The export pipeline: renders into a hidden temporary file beside the
// destination, verifies the written file by decoding it, writes the report,
// and only then moves both into place.
#include "ExportPipeline.h"

#include "audio/MetadataCleaner.h"
#include "core/EngineLimits.h"
#include "dsp/TruePeakLimiter.h"
#include "io/HiddenTemporaryFile.h"
#include "io/PlacedFiles.h"
#include "io/Utf8Text.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportReport.h"
#include "render/LossyEncoders.h"
#include "render/LoudnessMatcher.h"
#include "render/OfflineResampler.h"
#include "render/PcmQuantiser.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
constexpr const char* kCannotCreateFileMessage = FfmpegAudioWriter::kCannotCreateFileMessage;
constexpr const char* kCannotConvertMessage = "Could not convert the master to the selected sample rate.";
constexpr const char* kIncompleteWriteMessage = "The master could not be written completely.";
constexpr const char* kRenderFailedMessage = "Could not render the master.";
constexpr const char* kReportNotSavedMessage = ExportPipeline::kReportNotSavedMessage;
constexpr const char* kCannotPlaceMasterMessage = ExportPipeline::kCannotPlaceMasterMessage;

constexpr float kLossyHeadroomDb = 1.0f;
constexpr double kMaxLossyRateHz = 48000.0;
constexpr double kSameRateToleranceHz = 1.0e-6;
constexpr float kCeilingToleranceDb = 0.05f;
/** How far a master delivered without the true-peak target may read over the
    emergency ceiling after the last correction, dB. */
constexpr float kEmergencyToleranceDb = 0.02f;
constexpr int kWriterBufferBytes = 32768;

constexpr float kMatchingShare = OfflineRenderer::kMatchingProgressEnd;
constexpr float kProgressWithoutMatching = 0.1f;
constexpr float kRenderEnd = OfflineRenderer::kRenderProgressEnd;
/** Where the bar stands once a converted master is written; closing the
    file (an encoder's last frames and trailer) takes it on to kRenderEnd. */
constexpr float kConvertedProgress = 0.88f;
constexpr float kVerifyShare = 0.09f;

class ConvertedStream;

/** Where the rendered audio goes: straight into the writer, or into the
    conversion to the delivery rate, which writes what it converts. */
struct DeliverySink
{
    juce::AudioFormatWriter* writer = nullptr;
    ConvertedStream* converted = nullptr;
    PcmQuantiser* quantiser = nullptr; // PCM kinds; the encoders take floats
    bool writeFailed = false;

    bool write (const juce::AudioBuffer<float>& block, int start, int count)
    {
        writeFailed = ! (quantiser != nullptr ? quantiser->write (*writer, block, start, count)
                                              : writer->writeFromAudioSampleBuffer (block, start, count));
        return ! writeFailed;
    }

    bool operator() (const juce::AudioBuffer<float>& block, int start, int count);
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

/** The tags written into the file: every one but the comment is one line, and
    generator junk is left out. */
TrackMetadata fileTags (TrackMetadata metadata)
{
    for (auto* field : {&metadata.title, &metadata.artist, &metadata.album, &metadata.genre, &metadata.date})
        *field = Utf8Text::oneLine (*field);
    for (auto* field :
         {&metadata.title, &metadata.artist, &metadata.album, &metadata.genre, &metadata.date, &metadata.comment})
        if (MetadataCleaner::looksLikeAiJunk (*field))
            field->clear();
    return metadata;
}

/** The same tags as WAV INFO pairs. */
juce::StringPairArray fileMetadata (const TrackMetadata& metadata)
{
    return fileTags (metadata).toWavMetadata();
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

/** The share of a delivery's progress scale at which a converted master is
    written: there the export's progress reaches kConvertedProgress. */
float convertedShare (const ParameterState& settings)
{
    // This delivery's progress maps onto the export's from where the render
    // starts to kRenderEnd.
    const float renderStart = settings.normalizeActive ? kMatchingShare : kProgressWithoutMatching;
    return (kConvertedProgress - renderStart) / (kRenderEnd - renderStart);
}

/** One delivery being written into the audio temporary file: the writer
    (WAV, or an FFmpeg encoder), the quantiser of PCM words, and the sink a
    render feeds. Closing completes the file; abandoning or destroying an open
    one leaves whatever was written for the pipeline to discard. */
struct DeliveryWriter
{
    WavTarget target;
    std::unique_ptr<juce::AudioFormatWriter> lossyWriter;
    std::optional<PcmQuantiser> quantiser;
    DeliverySink sink;

    DeliveryWriter() = default;
    DeliveryWriter (const DeliveryWriter&) = delete;
    DeliveryWriter& operator= (const DeliveryWriter&) = delete;

    bool open (const OfflineRenderer::Options& options, const ExportPipeline::Delivery& delivery,
               const juce::File& file, juce::String& error)
    {
        if (options.format != ExportFormat::Kind::Wav)
        {
            file.deleteFile(); // the encoder writes a new file; an earlier round's is replaced
            juce::String lossyError;
            lossyWriter = LossyEncoders::createWriter (file, options.format, options.qualityIndex, delivery.rate,
                                                       fileTags (options.metadata), lossyError);
            if (lossyWriter == nullptr)
            {
                error = lossyError.isNotEmpty()
                            ? lossyError
                            : "Could not create the " + ExportFormat::label (options.format) + " encoder.";
                return false;
            }
        }
        else
        {
            const int bits = ExportFormat::quality (ExportFormat::Kind::Wav, options.qualityIndex).value;
            if (! openWavWriter (file, delivery.rate, bits, fileMetadata (options.metadata), target, error))
                return false;
        }

        // PCM words are rounded here (dithered below 24 bits), so a neutral
        // 24-bit render stays identical to its source.
        if (! ExportFormat::isLossy (options.format))
            quantiser.emplace (ExportFormat::quality (options.format, options.qualityIndex).value);

        sink = DeliverySink{writer(), nullptr, quantiser ? &*quantiser : nullptr};
        return true;
    }

    juce::AudioFormatWriter* writer() const { return lossyWriter != nullptr ? lossyWriter.get() : target.writer.get(); }

    BlockRenderer::BlockSink blockSink()
    {
        return [this] (const juce::AudioBuffer<float>& b, int s, int n) { return sink (b, s, n); };
    }

    /** Completes the file (the encoders finish their stream, last frames and
        trailer, in flush); true when every block and byte was written. */
    bool close()
    {
        const bool closed = lossyWriter != nullptr ? lossyWriter->flush() : closeWriter (target);
        lossyWriter.reset();
        return closed && ! sink.writeFailed;
    }

    void abandon()
    {
        target.writer.reset();
        lossyWriter.reset();
    }
};

/** The report's values: the outcome's figures, the names around them. */
ExportReport::Values reportValues (const ExportOutcome& outcome, const OfflineRenderer::Options& options,
                                   const juce::String& sourceName, double sourceRate, bool resampled,
                                   FinalCharacter finalCharacter)
{
    ExportReport::Values values;
    values.metadata = options.metadata;
    values.sourceName = sourceName;
    values.outputName = options.outputFile.getFileName();
    values.kind = outcome.kind;
    values.qualityIndex = outcome.qualityIndex;
    values.deliveryRate = outcome.sampleRate;
    values.sourceRate = sourceRate;
    values.resampled = resampled;
    values.presetName = options.presetName;
    values.targetLufs = outcome.targetLufs;
    values.normalizeActive = outcome.normalizeActive;
    values.normalizeGainDb = outcome.normalizeGainDb;
    values.matchStop = outcome.matchStop;
    values.useTruePeak = outcome.useTruePeak;
    values.requestedCeilingDb = outcome.requestedCeilingDb;
    values.lossyHeadroomDb = outcome.lossyHeadroomDb;
    values.truePeakCorrectionDb = outcome.truePeakCorrectionDb;
    values.measuredLufs = outcome.stats.measured.lufs;
    values.truePeakDb = outcome.stats.measured.truePeak;
    values.samplePeakDb = outcome.stats.measured.samplePeak;
    values.maxGainReductionDb = outcome.stats.maxGainReductionDb;
    values.finalCharacter = static_cast<int> (finalCharacter);
    values.date = juce::Time::getCurrentTime();
    return values;
}

/** The rendered master converted to the delivery rate and written as the
    render makes it: the conversion hands on a chunk at a time, and each goes
    through a fresh limiter at the working ceilings (the requested one, or the
    emergency one when the true-peak target is off: a conversion can raise the
    peaks of a limited master) into the writer. Neither the master nor the
    converted audio is ever held whole. The limiter delays its output by L
    frames: the first L frames it gives are dropped, and L frames of silence
    after the song push its last frames out, so the delivered audio keeps its
    timing and its length and the limiter has seen every frame before it is
    delivered. */
class ConvertedStream
{
public:
    ConvertedStream (DeliverySink& sinkToUse, double rate, const ParameterState& settings) : sink (sinkToUse)
    {
        limiter.prepare (rate, 2, OfflineResampler::kChunkFrames);
        limiter.setCeilingDbTP (settings.ceilingDb);
        limiter.setEmergencyCeilingDbTP (settings.emergencyCeilingDb);
        limiter.setEnabled (settings.useTruePeak);
        toDrop = limiter.getLatencyInSamples();
    }

    ConvertedStream (const ConvertedStream&) = delete;
    ConvertedStream& operator= (const ConvertedStream&) = delete;

    /** Ready for a master of sourceFrames frames; false when it cannot be
        converted. */
    bool prepare (int sourceFrames, double sourceRate, double rate)
    {
        return conversion.prepare (2, sourceFrames, sourceRate, rate,
                                   [this] (juce::AudioBuffer<float>& chunk, int, int count)
                                   { return add (chunk, count); });
    }

    /** The next frames of the rendered master. */
    bool push (const juce::AudioBuffer<float>& block, int start, int count)
    {
        return conversion.push (block, start, count);
    }

    /** Writes what the limiter still holds once the whole master was
        converted; false when it was not. A failed write shows in the sink. */
    bool finish()
    {
        if (! conversion.finished())
            return false;
        const int lookAhead = limiter.getLatencyInSamples();
        juce::AudioBuffer<float> tail (2, lookAhead);
        tail.clear();
        limiter.process (tail);
        if (const int dropped = juce::jmin (toDrop, lookAhead); dropped < lookAhead)
            sink.write (tail, dropped, lookAhead - dropped);
        return true;
    }

    float maxGainReductionDb() const { return limiter.getMaxGainReductionDb(); }

private:
    /** The chunk's first count frames, limited in place and written. */
    bool add (juce::AudioBuffer<float>& chunk, int count)
    {
        juce::AudioBuffer<float> converted (chunk.getArrayOfWritePointers(), 2, 0, count);
        limiter.process (converted);
        const int dropped = juce::jmin (toDrop, count);
        toDrop -= dropped;
        return count == dropped || sink.write (chunk, dropped, count - dropped);
    }

    DeliverySink& sink;
    TruePeakLimiter limiter;
    OfflineResampler::Stream conversion;
    int toDrop = 0;
};

bool DeliverySink::operator() (const juce::AudioBuffer<float>& block, int start, int count)
{
    return converted == nullptr ? write (block, start, count) : converted->push (block, start, count);
}
} // namespace

double ExportPipeline::deliveryRateFor (ExportFormat::Kind kind, double requestedRate, double sourceRate)
{
    double rate = requestedRate > 0.0 ? requestedRate : sourceRate;
    if (ExportFormat::isLossy (kind) && rate > kMaxLossyRateHz)
        rate = std::fmod (rate, 44100.0) == 0.0 ? 44100.0 : 48000.0;
    return std::abs (rate - sourceRate) > kSameRateToleranceHz ? rate : sourceRate;
}

bool ExportPipeline::checkLength (ExportFormat::Kind kind, double requestedRate, double sourceRate,
                                  int64_t sourceFrames, juce::String& error, juce::String& detail)
{
    const double rate = deliveryRateFor (kind, requestedRate, sourceRate);
    const auto frames = rate == sourceRate ? static_cast<long long> (sourceFrames)
                                           : OfflineResampler::outputFramesFor (sourceFrames, sourceRate, rate);
    if (frames <= EngineLimits::kMaxDeliveryFrames)
        return true;
    error = kTooLongMessage;
    detail = "at " + juce::String (juce::roundToInt (rate)) + " Hz the master would be " + juce::String (frames)
             + " frames long; at most " + juce::String (EngineLimits::kMaxDeliveryFrames)
             + " can be delivered in every format (a 24-bit stereo WAV holds at most 4 GiB)";
    return false;
}

bool ExportPipeline::deliverOnce (const juce::AudioBuffer<float>& source, double sourceRate,
                                  const ParameterState& settings, const OfflineRenderer::Options& options,
                                  const Delivery& delivery, const juce::File& file, PreGainCache* cache,
                                  RenderStats& stats, juce::String& error, const ProgressFunction& progress,
                                  const CancelFunction& cancel)
{
    auto report = [&progress] (float fraction)
    {
        if (progress)
            progress (fraction);
    };
    auto cancelRequested = [&cancel] { return cancel && cancel(); };

    DeliveryWriter writer;
    if (! writer.open (options, delivery, file, error))
        return false;
    std::optional<ConvertedStream> converted;
    if (delivery.resampling)
    {
        converted.emplace (writer.sink, delivery.rate, settings);
        if (! converted->prepare (source.getNumSamples(), sourceRate, delivery.rate))
        {
            writer.abandon();
            error = kCannotConvertMessage;
            return false;
        }
        writer.sink.converted = &*converted;
    }

    // The render streams into the writer, through the conversion where there
    // is one. It measures nothing: every figure of the delivery is read from
    // the written file by its verification.
    const float renderShare = delivery.resampling ? convertedShare (settings) : 1.0f;
    bool rendered = BlockRenderer::process (
        source, sourceRate, settings, stats, writer.blockSink(), [&] (float x) { report (x * renderShare); }, cancel,
        cache, StreamingMeterProcessor::kSamplePeakOnly);

    if (rendered && converted.has_value())
    {
        if (! converted->finish())
        {
            writer.abandon();
            error = kCannotConvertMessage;
            return false;
        }
        stats.maxGainReductionDb = juce::jmax (stats.maxGainReductionDb, converted->maxGainReductionDb());
    }

    const bool complete = writer.close();
    if (! rendered || ! complete)
    {
        error = cancelRequested() ? kCancelledMessage : ! complete ? kIncompleteWriteMessage : kRenderFailedMessage;
        return false;
    }
    if (cancelRequested())
    {
        error = kCancelledMessage;
        return false;
    }
    return true;
}

bool ExportPipeline::run (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                          ParameterState settings, const OfflineRenderer::Options& options, juce::String& error,
                          const ProgressFunction& progress, const CancelFunction& cancel, bool reuseBeforeGain,
                          ExportOutcome* delivered)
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
    if (juce::String detail;
        ! checkLength (options.format, options.targetSampleRate, sourceRate, source.getNumSamples(), error, detail))
        return false;

    const float requestedCeilingDb = settings.ceilingDb;
    if (ExportFormat::isLossy (options.format))
    {
        settings.ceilingDb -= kLossyHeadroomDb;
        // Without the target the emergency ceiling is the one the limiter
        // holds, and the decoded file must stay under it all the same. (With
        // the target it plays no part: those renders stay as they were.)
        if (! settings.useTruePeak)
            settings.emergencyCeilingDb -= kLossyHeadroomDb;
    }
    // The ceiling the decoded audio is held to.
    const float heldCeilingDb = settings.useTruePeak ? requestedCeilingDb : TruePeakLimiter::kEmergencyCeilingDbTP;

    PendingFiles files (options.outputFile, ExportReport::fileFor (options.outputFile));
    std::optional<DeliveryWriter> early; // a delivery written by a verification pass
    auto fail = [&files, &early, &error] (const juce::String& message)
    {
        early.reset();
        files.discard();
        error = message;
        return false;
    };

    if (cancelRequested())
        return fail (kCancelledMessage);

    Delivery delivery;
    delivery.rate = deliveryRateFor (options.format, options.targetSampleRate, sourceRate);
    delivery.resampling = delivery.rate != sourceRate;
    delivery.expectedFrames =
        delivery.resampling ? OfflineResampler::outputLengthFor (source.getNumSamples(), sourceRate, delivery.rate)
                            : source.getNumSamples();

    // A WAV or FLAC delivery at the source rate is written by each of the
    // matching's verification passes as it runs: the pass that ends the
    // matching has then delivered its master, and the delivery needs no render
    // of its own. (An encoder costs too much to run on passes whose gain may
    // still change, and a conversion needs the whole master first.)
    juce::String earlyError; // the delivery render opens the file again and reports why it cannot
    LoudnessMatcher::PassSink passSink;
    if (! delivery.resampling && ! ExportFormat::isLossy (options.format))
        passSink = [&]() -> BlockRenderer::BlockSink
        {
            early.reset();
            early.emplace();
            if (! early->open (options, delivery, files.audio.getFile(), earlyError))
            {
                early.reset();
                return {};
            }
            return early->blockSink();
        };
    const auto matchFailure = [&] (const juce::String& matchError)
    {
        return cancelRequested()                              ? juce::String (kCancelledMessage)
               : early.has_value() && early->sink.writeFailed ? juce::String (kIncompleteWriteMessage)
                                                              : matchError;
    };

    // 1. Loudness matching on the render's own copy of the settings. Its
    //    passes and the delivery renders share the chain's output before the
    //    loudness-match gain: only the first pass runs the whole chain. A
    //    true-peak correction replays it as well.
    PreGainCache cache;
    const bool sharing = reuseBeforeGain; // every delivery may be corrected
    PreGainCache* const sharedCache = sharing ? &cache : nullptr;
    LoudnessMatcher::Outcome matching;
    if (settings.normalizeActive)
    {
        juce::String matchError;
        if (! LoudnessMatcher::resolve (
                source, sourceRate, settings, matchError, cancel, [&report] (float x) { report (kMatchingShare * x); },
                sharedCache, &matching, passSink))
            return fail (matchFailure (matchError));
    }
    else
    {
        report (kProgressWithoutMatching);
    }

    // 2. Deliver, verify by decoding, and hold the ceiling on the decoded
    //    audio (the requested one, or the 0 dBTP emergency ceiling without the
    //    true-peak target): a reading above it lowers the limiter's working
    //    ceiling by the excess and a margin, brings the loudness back to where
    //    matching put it, and delivers again.

    const float renderStart = settings.normalizeActive ? kMatchingShare : kProgressWithoutMatching;
    const int maxCorrections =
        ExportFormat::isLossy (options.format) ? kMaxLossyTruePeakCorrections : kMaxTruePeakCorrections;
    RenderStats stats;
    float correctionDb = 0.0f;
    for (int round = 0;; ++round)
    {
        // Later rounds keep the progress where verification left it.
        const bool first = round == 0;
        ProgressFunction renderProgress, verifyProgress;
        if (first && progress)
        {
            renderProgress = [&] (float x) { report (renderStart + x * (kRenderEnd - renderStart)); };
            verifyProgress = [&] (float x) { report (kRenderEnd + kVerifyShare * x); };
        }

        stats = {};
        juce::String roundError;
        if (early.has_value() && matching.verified && matching.lastPassSettings == settings)
        {
            // The last verification pass rendered these very settings into the file.
            stats.maxGainReductionDb = matching.lastPass.maxGainReductionDb;
            const bool complete = early->close();
            early.reset();
            if (! complete)
                return fail (kIncompleteWriteMessage);
            if (cancelRequested())
                return fail (kCancelledMessage);
        }
        else
        {
            early.reset();
            if (! deliverOnce (source, sourceRate, settings, options, delivery, files.audio.getFile(), sharedCache,
                               stats, roundError, renderProgress, cancel))
                return fail (roundError);
        }

        if (! DeliveryVerifier::verify (files.audio.getFile(), options.format, delivery.rate, delivery.expectedFrames,
                                        stats.measured, roundError, verifyProgress, cancel))
            return fail (roundError);

        const float excessDb = stats.measured.truePeak - heldCeilingDb;
        if (! (excessDb > 0.0f))
            break;
        if (round == maxCorrections)
        {
            if (excessDb <= (settings.useTruePeak ? kCeilingToleranceDb : kEmergencyToleranceDb))
                break;
            const auto peak = juce::String (stats.measured.truePeak, 2);
            return fail (settings.useTruePeak ? "The encoded master exceeds your true-peak ceiling (" + peak
                                                    + " dBTP). Lower the ceiling or choose WAV and export again."
                                              : "The encoded master exceeds the 0.0 dBTP emergency ceiling (" + peak
                                                    + " dBTP). Choose WAV and export again.");
        }

        auto& workingCeilingDb = settings.useTruePeak ? settings.ceilingDb : settings.emergencyCeilingDb;
        workingCeilingDb -= excessDb + kCorrectionMarginDb;
        correctionDb += excessDb + kCorrectionMarginDb;
        if (settings.normalizeActive)
        {
            juce::String matchError;
            if (! LoudnessMatcher::refine (source, sourceRate, settings, matchError, cancel, {}, sharedCache, matching,
                                           passSink))
                return fail (matchFailure (matchError));
        }
    }

    ExportOutcome outcome;
    outcome.stats = stats;
    outcome.targetLufs = settings.targetLufs;
    outcome.normalizeActive = settings.normalizeActive;
    outcome.normalizeGainDb = settings.normalizeGainDb;
    outcome.matchStop = matching.stop;
    outcome.useTruePeak = settings.useTruePeak;
    outcome.requestedCeilingDb = requestedCeilingDb;
    // The headroom finally used: the fixed lowering and the corrections the
    // decoded audio asked for.
    outcome.lossyHeadroomDb = ExportFormat::isLossy (options.format) ? kLossyHeadroomDb + correctionDb : 0.0f;
    outcome.truePeakCorrectionDb = correctionDb;
    outcome.kind = options.format;
    outcome.qualityIndex = options.qualityIndex;
    outcome.sampleRate = delivery.rate;
    outcome.frames = delivery.expectedFrames; // what the verification decoded, frame for frame
    outcome.requestedSampleRate = options.targetSampleRate > 0.0 ? options.targetSampleRate : sourceRate;

    if (options.writeReport
        && ! ExportReport::write (files.report.getFile(),
                                  ExportReport::build (reportValues (outcome, options, sourceName, sourceRate,
                                                                     delivery.resampling, settings.finalCharacter))))
        return fail (kReportNotSavedMessage);

    if (cancelRequested())
        return fail (kCancelledMessage);

    // 3. Into place, the audio first, then its report. Neither replaces a
    //    file that appeared at its name while the song was rendering; a report
    //    that cannot be placed takes the master back out.
    PlacedFiles ownPlacement;
    auto& placement = options.placement != nullptr ? *options.placement : ownPlacement;
    if (! placement.place (files.audio.getFile(), options.outputFile))
        return fail (kCannotPlaceMasterMessage);
    if (options.writeReport && ! placement.place (files.report.getFile(), ExportReport::fileFor (options.outputFile)))
    {
        placement.withdraw();
        return fail (kReportNotSavedMessage);
    }
    ownPlacement.keep();

    if (delivered != nullptr)
        *delivered = outcome;
    report (1.0f);
    return true;
}

} // namespace lathewise
