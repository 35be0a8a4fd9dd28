// One delivery: renders into a hidden temporary file beside the destination,
// verifies the written file by decoding it, writes the report, and only then
// moves both into place.
#include "ExportRun.h"

#include "core/EngineVersion.h"
#include "dsp/TruePeakLimiter.h"
#include "picture/TimelinePicture.h"
#include "io/HiddenTemporaryFile.h"
#include "render/BlockRenderer.h"
#include "render/ConvertedStream.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/ExportReport.h"
#include "render/OfflineResampler.h"

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
constexpr const char* kCannotConvertMessage = "Could not convert the master to the selected sample rate.";
constexpr const char* kIncompleteWriteMessage = ExportRun::kIncompleteWriteMessage;
constexpr const char* kRenderFailedMessage = ExportRun::kRenderFailedMessage;
constexpr const char* kReportNotSavedMessage = ExportPipeline::kReportNotSavedMessage;
constexpr const char* kCannotPlaceMasterMessage = ExportPipeline::kCannotPlaceMasterMessage;

constexpr float kLossyHeadroomDb = 1.0f;
constexpr float kCeilingToleranceDb = 0.05f;
/** How far a master delivered without the true-peak target may read over the
    emergency ceiling after the last correction, dB. */
constexpr float kEmergencyToleranceDb = 0.02f;

/** The report's values: the outcome, the names around it. */
ExportReport::Values reportValues (const ExportOutcome& outcome, const ExportOptions& options,
                                   const juce::String& sourceName, double sourceRate, bool resampled,
                                   FinalCharacter finalCharacter)
{
    ExportReport::Values values;
    values.outcome = outcome;
    values.metadata = options.metadata;
    values.sourceName = sourceName;
    values.outputName = options.outputFile.getFileName();
    values.sourceRate = sourceRate;
    values.resampled = resampled;
    values.presetName = options.presetName;
    values.finalCharacter = static_cast<int> (finalCharacter);
    values.date = juce::Time::getCurrentTime();
    return values;
}
} // namespace

ExportRun::PendingFiles::PendingFiles (const juce::File& output, const juce::File& reportFile,
                                       const juce::File& pictureFile)
    : audio (output, HiddenTemporaryFile::beside (output)),
      report (reportFile, HiddenTemporaryFile::beside (reportFile)),
      picture (pictureFile, HiddenTemporaryFile::beside (pictureFile))
{
}

void ExportRun::PendingFiles::discard()
{
    audio.deleteTemporaryFile();
    report.deleteTemporaryFile();
    picture.deleteTemporaryFile();
}

ExportRun::ExportRun (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse,
                      const ParameterState& settingsToUse, const ExportOptions& optionsToUse, PreGainCache* cache,
                      const ProgressFunction& progressToUse, const CancelFunction& cancelToUse,
                      const ProgressScale& scaleToUse)
    : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), options (optionsToUse),
      progress (progressToUse), cancel (cancelToUse), scale (scaleToUse),
      files (options.outputFile, ExportReport::fileFor (options.outputFile),
             TimelinePicture::fileFor (options.outputFile)),
      sharedCache (cache), // every delivery may be corrected
      grid (TimelineGrid::forSong (source.getNumSamples(), sourceRate))
{
    requestedCeilingDb = settings.ceilingDb;
    if (ExportFormat::isLossy (options.format))
    {
        settings.ceilingDb -= kLossyHeadroomDb;
        // Without the target the emergency ceiling is the one the limiter
        // holds, and the decoded file must stay under it all the same.
        // (With the target it plays no part: those renders stay as they were.)
        if (! settings.useTruePeak)
            settings.emergencyCeilingDb -= kLossyHeadroomDb;
    }
    // The ceiling the decoded audio is held to.
    heldCeilingDb = settings.useTruePeak ? requestedCeilingDb : TruePeakLimiter::kEmergencyCeilingDbTP;

    delivery.rate = ExportPipeline::deliveryRateFor (options.format, options.targetSampleRate, sourceRate);
    delivery.resampling = delivery.rate != sourceRate;
    delivery.expectedFrames =
        delivery.resampling ? OfflineResampler::outputLengthFor (source.getNumSamples(), sourceRate, delivery.rate)
                            : source.getNumSamples();
}

bool ExportRun::match()
{
    if (cancelRequested())
        return fail (kCancelledMessage);
    const auto sink = planEarlyDelivery();
    if (! settings.normalizeActive)
    {
        report (scale.withoutMatching);
        return true;
    }
    juce::String matchError;
    return LoudnessMatcher::resolve (
               source, sourceRate, settings, matchError, cancel, [this] (float x) { report (scale.matchingEnd * x); },
               sharedCache, &matching, sink)
           || failMatching (matchError);
}

/** A WAV or FLAC delivery at the source rate is written by each of the
    matching's verification passes as it runs: the pass that ends the matching
    has then delivered its master, and the delivery needs no render of its own.
    (An encoder costs too much to run on passes whose gain may still change,
    and a conversion needs the whole master first.) A pass whose file cannot be
    opened delivers nothing: the delivery render opens the file again and
    reports why it cannot. */
LoudnessMatcher::PassSink ExportRun::planEarlyDelivery()
{
    if (delivery.resampling || ExportFormat::isLossy (options.format))
        return {};
    passSink = [this]() -> BlockSink
    {
        early.reset();
        early.emplace();
        if (juce::String openError; ! early->open (options, delivery.rate, files.audio.getFile(), openError))
        {
            early.reset();
            return {};
        }
        return early->blockSink();
    };
    return passSink;
}

void ExportRun::adoptMatching (const ParameterState& matched, const LoudnessMatcher::Outcome& outcome)
{
    settings = matched;
    matching = outcome;
}

bool ExportRun::failMatching (const juce::String& matchError)
{
    return fail (matchFailure (matchError));
}

bool ExportRun::deliverAndCorrect()
{
    const int maxCorrections = ExportFormat::isLossy (options.format) ? ExportPipeline::kMaxLossyTruePeakCorrections
                                                                      : ExportPipeline::kMaxTruePeakCorrections;
    for (int round = 0;; ++round)
    {
        if (! deliverAndVerify (round == 0))
            return false;
        const float excessDb = stats.measured.truePeak - heldCeilingDb;
        if (! (excessDb > 0.0f))
            return true;
        if (round == maxCorrections)
            return excessDb <= (settings.useTruePeak ? kCeilingToleranceDb : kEmergencyToleranceDb)
                   || fail (overCeilingMessage());
        if (! correct (excessDb))
            return false;
    }
}

ExportOutcome ExportRun::outcome() const
{
    ExportOutcome result;
    result.stats = stats;
    result.targetLufs = settings.targetLufs;
    result.normalizeActive = settings.normalizeActive;
    result.normalizeGainDb = settings.normalizeGainDb;
    result.matchStop = matching.stop;
    result.useTruePeak = settings.useTruePeak;
    result.requestedCeilingDb = requestedCeilingDb;
    // The headroom finally used: the fixed lowering and the corrections the
    // decoded audio asked for.
    result.lossyHeadroomDb = ExportFormat::isLossy (options.format) ? kLossyHeadroomDb + correctionDb : 0.0f;
    result.truePeakCorrectionDb = correctionDb;
    result.kind = options.format;
    result.qualityIndex = options.qualityIndex;
    result.sampleRate = delivery.rate;
    result.frames = delivery.expectedFrames; // what the verification decoded, frame for frame
    result.requestedSampleRate = options.targetSampleRate > 0.0 ? options.targetSampleRate : sourceRate;
    result.reference = options.reference;
    if (result.reference.has_value())
        result.reference->compareWith (masterTimeline.tone, stats.measured.lufs);
    result.timeline.grid = grid;
    if (options.writePicture)
        result.picture = TimelinePicture::fileFor (options.outputFile);
    if (options.readsTimeline())
    {
        result.timeline.master = masterTimeline;
        result.timeline.gainReductionDb = stats.gainReductionDb;
    }
    return result;
}

bool ExportRun::writeReport (const ExportOutcome& delivered, const juce::String& sourceName)
{
    if (options.writeReport
        && ! ExportReport::write (files.report.getFile(),
                                  ExportReport::build (reportValues (delivered, options, sourceName, sourceRate,
                                                                     delivery.resampling, settings.finalCharacter))))
        return fail (kReportNotSavedMessage);
    return ! cancelRequested() || fail (kCancelledMessage);
}

bool ExportRun::writePicture (const ExportOutcome& delivered, const juce::String& sourceName)
{
    if (! options.writePicture)
        return true;
    TimelinePicture::Content content;
    content.title = options.metadata.title.isNotEmpty() ? options.metadata.title : sourceName;
    content.artist = options.metadata.artist;
    content.version = EngineVersion::text();
    content.timeline = delivered.timeline;
    content.targetLufs = delivered.targetLufs;
    content.matchedToTarget = delivered.normalizeActive;
    content.ceilingDb = delivered.heldCeilingDb();
    if (juce::String detail; ! TimelinePicture::write (content, files.picture.getFile(), detail))
        return fail (kPictureNotSavedMessage);
    return ! cancelRequested() || fail (kCancelledMessage);
}

bool ExportRun::place (PlacedFiles& placement)
{
    if (! placement.place (files.audio.getFile(), options.outputFile))
        return fail (kCannotPlaceMasterMessage);
    if (options.writeReport && ! placement.place (files.report.getFile(), ExportReport::fileFor (options.outputFile)))
    {
        placement.withdraw();
        return fail (kReportNotSavedMessage);
    }
    if (options.writePicture
        && ! placement.place (files.picture.getFile(), TimelinePicture::fileFor (options.outputFile)))
    {
        placement.withdraw();
        return fail (kPictureNotSavedMessage);
    }
    return true;
}

void ExportRun::discard()
{
    early.reset();
    files.discard();
}

void ExportRun::report (float fraction) const
{
    if (progress)
        progress (fraction);
}

bool ExportRun::fail (const juce::String& message)
{
    discard();
    error = message;
    return false;
}

juce::String ExportRun::matchFailure (const juce::String& matchError) const
{
    return cancelRequested()    ? juce::String (kCancelledMessage)
           : earlyWriteFailed() ? juce::String (kIncompleteWriteMessage)
                                : matchError;
}

/** One round: the delivery into the audio temporary file (taken from the last
    verification pass when that rendered these very settings) and its
    verification. Later rounds keep the progress where verification left it. */
bool ExportRun::deliverAndVerify (bool first)
{
    ProgressFunction renderProgress, verifyProgress;
    if (first && progress)
    {
        renderProgress = [this] (float x) { report (scale.renderStart + x * (scale.renderEnd - scale.renderStart)); };
        verifyProgress = [this] (float x) { report (scale.renderEnd + scale.verifyShare * x); };
    }

    stats = {};
    if (early.has_value() && matching.verified && matching.lastPassSettings == settings)
    {
        if (! completeEarlyDelivery())
            return false;
    }
    else
    {
        early.reset();
        if (juce::String renderError; ! deliverOnce (renderProgress, renderError))
            return fail (renderError);
    }

    juce::String verifyError;
    return DeliveryVerifier::verify (files.audio.getFile(), options.format, delivery.rate, delivery.expectedFrames,
                                     stats.measured, verifyError, verifyProgress, cancel,
                                     DeliveryVerifier::Decode::Sequential,
                                     options.reference.has_value() ? &masterTimeline.tone : nullptr,
                                     options.readsTimeline() ? &masterTimeline : nullptr, grid)
           || fail (verifyError);
}

/** The last verification pass rendered these very settings into the file. */
bool ExportRun::completeEarlyDelivery()
{
    stats.maxGainReductionDb = matching.lastPass.maxGainReductionDb;
    stats.gainReductionDb = matching.lastPass.gainReductionDb;
    const bool complete = early->close();
    early.reset();
    if (! complete)
        return fail (kIncompleteWriteMessage);
    return ! cancelRequested() || fail (kCancelledMessage);
}

/** Renders the settings' master into the audio temporary file (writer,
    optional conversion, complete close); renderProgress runs from 0 to 1 over
    the render. Of stats only the gain reduction is meaningful: the
    verification of the file measures the rest. */
bool ExportRun::deliverOnce (const ProgressFunction& renderProgress, juce::String& roundError)
{
    DeliveryWriter writer;
    if (! writer.open (options, delivery.rate, files.audio.getFile(), roundError))
        return false;
    std::optional<ConvertedStream> converted;
    if (delivery.resampling)
    {
        converted.emplace (writer.getSink(), delivery.rate, settings);
        if (! converted->prepare (source.getNumSamples(), sourceRate, delivery.rate))
        {
            writer.abandon();
            roundError = kCannotConvertMessage;
            return false;
        }
        writer.getSink().converted = &*converted;
    }

    // The render streams into the writer, through the conversion where there
    // is one. It measures nothing: every figure of the delivery is read from
    // the written file by its verification. A converted master is written at
    // scale.converted of the bar.
    const float renderShare =
        delivery.resampling ? (scale.converted - scale.renderStart) / (scale.renderEnd - scale.renderStart) : 1.0f;
    const bool rendered = BlockRenderer::process (
        source, sourceRate, settings, stats, writer.blockSink(),
        [&renderProgress, renderShare] (float x)
        {
            if (renderProgress)
                renderProgress (x * renderShare);
        },
        cancel, sharedCache, StreamingMeterProcessor::kSamplePeakOnly);

    if (rendered && converted.has_value())
    {
        if (! converted->finish())
        {
            writer.abandon();
            roundError = kCannotConvertMessage;
            return false;
        }
        stats.maxGainReductionDb = juce::jmax (stats.maxGainReductionDb, converted->maxGainReductionDb());
        // The two limiters' work, point by point: the render's and the converted stream's.
        const auto& afterConversion = converted->gainReductionDb();
        for (size_t k = 0; k < stats.gainReductionDb.size() && k < afterConversion.size(); ++k)
            stats.gainReductionDb[k] = juce::jmax (stats.gainReductionDb[k], afterConversion[k]);
    }
    return closeDelivery (writer, rendered, roundError);
}

bool ExportRun::closeDelivery (DeliveryWriter& writer, bool rendered, juce::String& roundError) const
{
    const bool complete = writer.close();
    if (! rendered || ! complete)
    {
        roundError = cancelRequested() ? kCancelledMessage
                     : ! complete      ? kIncompleteWriteMessage
                                       : kRenderFailedMessage;
        return false;
    }
    if (cancelRequested())
    {
        roundError = kCancelledMessage;
        return false;
    }
    return true;
}

/** Lowers the limiter's working ceiling by the excess and a margin and brings
    the loudness back to where matching put it. */
bool ExportRun::correct (float excessDb)
{
    auto& workingCeilingDb = settings.useTruePeak ? settings.ceilingDb : settings.emergencyCeilingDb;
    workingCeilingDb -= excessDb + ExportPipeline::kCorrectionMarginDb;
    correctionDb += excessDb + ExportPipeline::kCorrectionMarginDb;
    if (! settings.normalizeActive)
        return true;
    juce::String matchError;
    return LoudnessMatcher::refine (source, sourceRate, settings, matchError, cancel, {}, sharedCache, matching,
                                    passSink)
           || failMatching (matchError);
}

juce::String ExportRun::overCeilingMessage() const
{
    const auto peak = juce::String (stats.measured.truePeak, 2);
    return settings.useTruePeak ? "The encoded master exceeds your true-peak ceiling (" + peak
                                      + " dBTP). Lower the ceiling or choose WAV and export again."
                                : "The encoded master exceeds the 0.0 dBTP emergency ceiling (" + peak
                                      + " dBTP). Choose WAV and export again.";
}
} // namespace lathewise
