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

#include <algorithm>
#include <limits>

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
    values.note = options.reportNote;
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
    : ExportRun (sourceToUse, sourceRateToUse, settingsToUse, std::vector<const ExportOptions*>{&optionsToUse},
                 {sourceToUse.getNumSamples()}, cache, progressToUse, cancelToUse, scaleToUse)
{
}

ExportRun::ExportRun (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse,
                      const ParameterState& settingsToUse, const std::vector<const ExportOptions*>& partOptions,
                      const std::vector<int64_t>& partFrames, PreGainCache* cache,
                      const ProgressFunction& progressToUse, const CancelFunction& cancelToUse,
                      const ProgressScale& scaleToUse)
    : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), options (*partOptions.front()),
      progress (progressToUse), cancel (cancelToUse), scale (scaleToUse),
      sharedCache (cache) // every delivery may be corrected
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
    delivery.resampling = delivery.rate != sourceRate && partOptions.size() == 1;
    delivery.expectedFrames =
        delivery.resampling ? OfflineResampler::outputLengthFor (source.getNumSamples(), sourceRate, delivery.rate)
                            : source.getNumSamples();
    for (size_t i = 0; i < partOptions.size(); ++i)
    {
        Part part;
        part.options = partOptions[i];
        part.frames = partOptions.size() == 1 ? delivery.expectedFrames : partFrames[i];
        // The song's points, in seconds of the source (a converted delivery is read on the same).
        part.grid =
            TimelineGrid::forSong (partOptions.size() == 1 ? source.getNumSamples() : partFrames[i], sourceRate);
        part.files =
            std::make_unique<PendingFiles> (part.options->outputFile, ExportReport::fileFor (part.options->outputFile),
                                            TimelinePicture::fileFor (part.options->outputFile));
        parts.push_back (std::move (part));
    }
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
    if (delivery.resampling || ExportFormat::isLossy (options.format) || parts.size() > 1)
        return {};
    passSink = [this]() -> BlockSink
    {
        early.reset();
        early.emplace();
        if (juce::String openError;
            ! early->open (options, delivery.rate, parts.front().files->audio.getFile(), openError))
        {
            early.reset();
            return {};
        }
        // A WAV's words are measured for its verification as they are written.
        early->measureAsWritten (delivery.rate, parts.front().frames, readingsOf (parts.front()));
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
        const float excessDb = highestTruePeak() - heldCeilingDb;
        if (! (excessDb > 0.0f))
            return true;
        if (round == maxCorrections)
            return excessDb <= (settings.useTruePeak ? kCeilingToleranceDb : kEmergencyToleranceDb)
                   || fail (overCeilingMessage());
        if (! correct (excessDb))
            return false;
    }
}

ExportOutcome ExportRun::outcome (size_t index) const
{
    const auto& part = parts[index];
    ExportOutcome result;
    result.stats.measured = part.measured;
    result.stats.maxGainReductionDb = maxGainReductionDb;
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
    result.frames = part.frames; // what the verification decoded, frame for frame
    result.requestedSampleRate = options.targetSampleRate > 0.0 ? options.targetSampleRate : sourceRate;
    result.reference = part.options->reference;
    if (result.reference.has_value())
        result.reference->compareWith (part.timeline.tone, part.measured.lufs);
    result.timeline.grid = part.grid;
    if (part.options->writePicture)
        result.picture = TimelinePicture::fileFor (part.options->outputFile);
    if (part.options->readsTimeline())
    {
        result.timeline.master = part.timeline;
        // The limiter's work per point is the render's, of the whole source.
        if (parts.size() == 1)
            result.timeline.gainReductionDb = gainReductionDb;
    }
    return result;
}

bool ExportRun::writeReport (const ExportOutcome& delivered, const juce::String& sourceName, size_t index)
{
    const auto& part = parts[index];
    if (part.options->writeReport
        && ! ExportReport::write (part.files->report.getFile(),
                                  ExportReport::build (reportValues (delivered, *part.options, sourceName, sourceRate,
                                                                     delivery.resampling, settings.finalCharacter))))
        return fail (kReportNotSavedMessage);
    return ! cancelRequested() || fail (kCancelledMessage);
}

bool ExportRun::writePicture (const ExportOutcome& delivered, const juce::String& sourceName, size_t index)
{
    const auto& part = parts[index];
    if (! part.options->writePicture)
        return true;
    TimelinePicture::Content content;
    content.title = part.options->metadata.title.isNotEmpty() ? part.options->metadata.title : sourceName;
    content.artist = part.options->metadata.artist;
    content.version = EngineVersion::text();
    content.timeline = delivered.timeline;
    content.targetLufs = delivered.targetLufs;
    content.matchedToTarget = delivered.normalizeActive;
    content.ceilingDb = delivered.heldCeilingDb();
    if (juce::String detail; ! TimelinePicture::write (content, part.files->picture.getFile(), detail))
    {
        return fail (kPictureNotSavedMessage);
    }
    return ! cancelRequested() || fail (kCancelledMessage);
}

bool ExportRun::place (PlacedFiles& placement)
{
    for (auto& part : parts)
    {
        if (! placement.place (part.files->audio.getFile(), part.options->outputFile))
            return fail (kCannotPlaceMasterMessage);
        if (part.options->writeReport
            && ! placement.place (part.files->report.getFile(), ExportReport::fileFor (part.options->outputFile)))
        {
            placement.withdraw();
            return fail (kReportNotSavedMessage);
        }
        if (part.options->writePicture
            && ! placement.place (part.files->picture.getFile(), TimelinePicture::fileFor (part.options->outputFile)))
        {
            placement.withdraw();
            return fail (kPictureNotSavedMessage);
        }
    }
    return true;
}

void ExportRun::discard()
{
    written.reset();
    early.reset();
    for (auto& part : parts)
        part.files->discard();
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

    maxGainReductionDb = 0.0f;
    gainReductionDb.clear();
    written.reset();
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
    return verifyParts (verifyProgress);
}

/** Each part's file decoded and measured, one after another, on one share of the bar. */
bool ExportRun::verifyParts (const ProgressFunction& verifyProgress)
{
    long long verified = 0;
    const auto total = static_cast<double> (delivery.expectedFrames);
    for (auto& part : parts)
    {
        ProgressFunction partProgress;
        if (verifyProgress)
            partProgress = [&verifyProgress, verified, total, frames = part.frames] (float x) {
                verifyProgress (
                    static_cast<float> ((static_cast<double> (verified) + x * static_cast<double> (frames)) / total));
            };
        juce::String verifyError;
        const bool checked = DeliveryVerifier::verify (
            part.files->audio.getFile(), options.format, delivery.rate, part.frames, part.measured, verifyError,
            partProgress, cancel, DeliveryVerifier::Decode::Sequential,
            part.options->reference.has_value() ? &part.timeline.tone : nullptr,
            part.options->readsTimeline() ? &part.timeline : nullptr, part.grid,
            readsProgramme ? &part.programme : nullptr, parts.size() == 1 ? written.get() : nullptr);
        written.reset();
        if (! checked)
            return fail (verifyError);
        verified += part.frames;
    }
    return true;
}

/** What the verification of part reads beside the loudness and the true peak. */
DeliveryMeters::Readings ExportRun::readingsOf (const Part& part) const
{
    DeliveryMeters::Readings readings;
    readings.tone = part.options->reference.has_value();
    if (part.options->readsTimeline())
        readings.grid = part.grid;
    readings.range = readsProgramme;
    return readings;
}

float ExportRun::highestTruePeak() const
{
    float highest = -std::numeric_limits<float>::infinity();
    for (const auto& part : parts)
        highest = std::max (highest, part.measured.truePeak);
    return highest;
}

/** The last verification pass rendered these very settings into the file. */
bool ExportRun::completeEarlyDelivery()
{
    maxGainReductionDb = matching.lastPass.maxGainReductionDb;
    gainReductionDb = matching.lastPass.gainReductionDb;
    const bool complete = early->close();
    written = early->takeMeasurement();
    early.reset();
    if (! complete)
        return fail (kIncompleteWriteMessage);
    return ! cancelRequested() || fail (kCancelledMessage);
}

/** Renders the settings' master into the audio temporary files (writers,
    optional conversion, complete close); renderProgress runs from 0 to 1 over
    the render. Of the render only the gain reduction is kept: the
    verification of the files measures the rest. */
bool ExportRun::deliverOnce (const ProgressFunction& renderProgress, juce::String& roundError)
{
    std::vector<std::unique_ptr<DeliveryWriter>> writers;
    if (! openParts (writers, roundError))
        return false;
    auto& writer = *writers.front();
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

    // The render streams into the writers, through the conversion where there
    // is one. It measures nothing: every figure of the delivery is read from
    // the written files by their verification. A converted master is written
    // at scale.converted of the bar.
    const float renderShare =
        delivery.resampling ? (scale.converted - scale.renderStart) / (scale.renderEnd - scale.renderStart) : 1.0f;
    RenderStats stats;
    const bool rendered = BlockRenderer::process (
        source, sourceRate, settings, stats, parts.size() == 1 ? writer.blockSink() : partsSink (writers),
        [&renderProgress, renderShare] (float x)
        {
            if (renderProgress)
                renderProgress (x * renderShare);
        },
        cancel, sharedCache, StreamingMeterProcessor::kSamplePeakOnly);
    maxGainReductionDb = stats.maxGainReductionDb;
    gainReductionDb = stats.gainReductionDb;

    if (rendered && converted.has_value())
    {
        if (! converted->finish())
        {
            writer.abandon();
            roundError = kCannotConvertMessage;
            return false;
        }
        maxGainReductionDb = juce::jmax (maxGainReductionDb, converted->maxGainReductionDb());
        // The two limiters' work, point by point: the render's and the converted stream's.
        const auto& afterConversion = converted->gainReductionDb();
        for (size_t k = 0; k < gainReductionDb.size() && k < afterConversion.size(); ++k)
            gainReductionDb[k] = juce::jmax (gainReductionDb[k], afterConversion[k]);
    }
    return closeDelivery (writers, rendered, roundError);
}

/** A writer for every part's file. The parts of a PCM delivery share the
    first one's quantiser, so its dither runs on across the cuts as it would
    through one file. */
bool ExportRun::openParts (std::vector<std::unique_ptr<DeliveryWriter>>& writers, juce::String& roundError)
{
    for (auto& part : parts)
    {
        writers.push_back (std::make_unique<DeliveryWriter>());
        if (! writers.back()->open (*part.options, delivery.rate, part.files->audio.getFile(), roundError))
        {
            for (auto& opened : writers)
                opened->abandon();
            return false;
        }
        writers.back()->getSink().quantiser = writers.front()->getSink().quantiser;
    }
    return true;
}

/** The render's frames, in order, each into the file of the part it falls in. */
BlockSink ExportRun::partsSink (std::vector<std::unique_ptr<DeliveryWriter>>& writers)
{
    std::vector<BlockSink> sinks;
    for (auto& writer : writers)
        sinks.push_back (writer->blockSink());
    std::vector<long long> lengths;
    for (const auto& part : parts)
        lengths.push_back (part.frames);
    return [sinks, lengths, part = size_t{0}, written = 0LL] (const juce::AudioBuffer<float>& block, int start,
                                                              int count) mutable
    {
        while (count > 0)
        {
            while (part < lengths.size() && written == lengths[part])
            {
                ++part;
                written = 0;
            }
            if (part == lengths.size())
                return false; // more frames than the parts hold
            const int taken = static_cast<int> (std::min<long long> (count, lengths[part] - written));
            if (! sinks[part](block, start, taken))
                return false;
            start += taken;
            count -= taken;
            written += taken;
        }
        return true;
    };
}

bool ExportRun::closeDelivery (std::vector<std::unique_ptr<DeliveryWriter>>& writers, bool rendered,
                               juce::String& roundError) const
{
    bool complete = true;
    for (auto& writer : writers)
        complete = writer->close() && complete;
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
    const auto peak = juce::String (highestTruePeak(), 2);
    return settings.useTruePeak ? "The encoded master exceeds your true-peak ceiling (" + peak
                                      + " dBTP). Lower the ceiling or choose WAV and export again."
                                : "The encoded master exceeds the 0.0 dBTP emergency ceiling (" + peak
                                      + " dBTP). Choose WAV and export again.";
}
} // namespace lathewise
