// The export pipeline: renders into a hidden temporary file beside the
// destination, verifies the written file by decoding it, writes the report,
// and only then moves both into place.
#include "ExportPipeline.h"

#include "core/EngineLimits.h"
#include "dsp/TruePeakLimiter.h"
#include "io/HiddenTemporaryFile.h"
#include "io/PlacedFiles.h"
#include "render/BlockRenderer.h"
#include "render/ConvertedStream.h"
#include "render/DeliveryVerifier.h"
#include "render/DeliveryWriter.h"
#include "render/ExportReport.h"
#include "render/LoudnessMatcher.h"
#include "render/OfflineResampler.h"
#include "render/PreGainCache.h"

#include <cmath>
#include <optional>

namespace lathewise
{
namespace
{
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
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

constexpr float kMatchingShare = ExportPipeline::kMatchingProgressEnd;
constexpr float kProgressWithoutMatching = 0.1f;
constexpr float kRenderEnd = ExportPipeline::kRenderProgressEnd;
/** Where the bar stands once a converted master is written; closing the
    file (an encoder's last frames and trailer) takes it on to kRenderEnd. */
constexpr float kConvertedProgress = 0.88f;
constexpr float kVerifyShare = 0.09f;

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

/** What one delivery writes: its rate and length. */
struct Delivery
{
    double rate = 0.0;
    bool resampling = false;
    long long expectedFrames = 0;
};

/** Where the delivery render starts on the export's progress scale. */
float renderStartFor (const ParameterState& settings)
{
    return settings.normalizeActive ? kMatchingShare : kProgressWithoutMatching;
}

/** The share of a delivery's progress scale at which a converted master is
    written: there the export's progress reaches kConvertedProgress. */
float convertedShare (const ParameterState& settings)
{
    // This delivery's progress maps onto the export's from where the render
    // starts to kRenderEnd.
    const float renderStart = renderStartFor (settings);
    return (kConvertedProgress - renderStart) / (kRenderEnd - renderStart);
}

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

/** One export from loudness matching to placement, on the export's own copy
    of the settings. Every failing step discards what was written and says
    why in error. */
class ExportRun
{
public:
    ExportRun (const juce::AudioBuffer<float>& sourceToUse, double sourceRateToUse, ParameterState& settingsToUse,
               const ExportOptions& optionsToUse, juce::String& errorToFill, const ProgressFunction& progressToUse,
               const CancelFunction& cancelToUse, bool reuseBeforeGain)
        : source (sourceToUse), sourceRate (sourceRateToUse), settings (settingsToUse), options (optionsToUse),
          error (errorToFill), progress (progressToUse), cancel (cancelToUse),
          files (options.outputFile, ExportReport::fileFor (options.outputFile)),
          sharedCache (reuseBeforeGain ? &cache : nullptr) // every delivery may be corrected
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

    /** Loudness matching on the render's own copy of the settings. Its passes
        and the delivery renders share the chain's output before the
        loudness-match gain: only the first pass runs the whole chain. A
        true-peak correction replays it as well. */
    bool match()
    {
        if (cancelRequested())
            return fail (kCancelledMessage);
        planEarlyDelivery();
        if (! settings.normalizeActive)
        {
            report (kProgressWithoutMatching);
            return true;
        }
        juce::String matchError;
        return LoudnessMatcher::resolve (
                   source, sourceRate, settings, matchError, cancel, [this] (float x) { report (kMatchingShare * x); },
                   sharedCache, &matching, passSink)
               || fail (matchFailure (matchError));
    }

    /** Delivers, verifies by decoding, and holds the ceiling on the decoded
        audio (the requested one, or the 0 dBTP emergency ceiling without the
        true-peak target): a reading above it lowers the limiter's working
        ceiling by the excess and a margin, brings the loudness back to where
        matching put it, and delivers again. */
    bool deliverAndCorrect()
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

    /** What was delivered and why. */
    ExportOutcome outcome() const
    {
        ExportOutcome result;
        result.stats = stats;
        result.targetLufs = settings.targetLufs;
        result.normalizeActive = settings.normalizeActive;
        result.normalizeGainDb = settings.normalizeGainDb;
        result.matchStop = matching.stop;
        result.useTruePeak = settings.useTruePeak;
        result.requestedCeilingDb = requestedCeilingDb;
        // The headroom finally used: the fixed lowering and the corrections
        // the decoded audio asked for.
        result.lossyHeadroomDb = ExportFormat::isLossy (options.format) ? kLossyHeadroomDb + correctionDb : 0.0f;
        result.truePeakCorrectionDb = correctionDb;
        result.kind = options.format;
        result.qualityIndex = options.qualityIndex;
        result.sampleRate = delivery.rate;
        result.frames = delivery.expectedFrames; // what the verification decoded, frame for frame
        result.requestedSampleRate = options.targetSampleRate > 0.0 ? options.targetSampleRate : sourceRate;
        return result;
    }

    /** The report into its temporary file, when the options ask for one. */
    bool writeReport (const ExportOutcome& delivered, const juce::String& sourceName)
    {
        if (options.writeReport
            && ! ExportReport::write (files.report.getFile(), ExportReport::build (reportValues (
                                                                  delivered, options, sourceName, sourceRate,
                                                                  delivery.resampling, settings.finalCharacter))))
            return fail (kReportNotSavedMessage);
        return ! cancelRequested() || fail (kCancelledMessage);
    }

    /** Into place, the audio first, then its report. Neither replaces a file
        that appeared at its name while the song was rendering; a report that
        cannot be placed takes the master back out. */
    bool place()
    {
        PlacedFiles ownPlacement;
        auto& placement = options.placement != nullptr ? *options.placement : ownPlacement;
        if (! placement.place (files.audio.getFile(), options.outputFile))
            return fail (kCannotPlaceMasterMessage);
        if (options.writeReport
            && ! placement.place (files.report.getFile(), ExportReport::fileFor (options.outputFile)))
        {
            placement.withdraw();
            return fail (kReportNotSavedMessage);
        }
        ownPlacement.keep();
        return true;
    }

    void report (float fraction) const
    {
        if (progress)
            progress (fraction);
    }

private:
    bool cancelRequested() const { return cancel && cancel(); }

    bool fail (const juce::String& message)
    {
        early.reset();
        files.discard();
        error = message;
        return false;
    }

    /** A WAV or FLAC delivery at the source rate is written by each of the
        matching's verification passes as it runs: the pass that ends the
        matching has then delivered its master, and the delivery needs no
        render of its own. (An encoder costs too much to run on passes whose
        gain may still change, and a conversion needs the whole master first.)
        A pass whose file cannot be opened delivers nothing: the delivery
        render opens the file again and reports why it cannot. */
    void planEarlyDelivery()
    {
        if (delivery.resampling || ExportFormat::isLossy (options.format))
            return;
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
    }

    juce::String matchFailure (const juce::String& matchError) const
    {
        return cancelRequested()                           ? juce::String (kCancelledMessage)
               : early.has_value() && early->writeFailed() ? juce::String (kIncompleteWriteMessage)
                                                           : matchError;
    }

    /** One round: the delivery into the audio temporary file (taken from the
        last verification pass when that rendered these very settings) and
        its verification. Later rounds keep the progress where verification
        left it. */
    bool deliverAndVerify (bool first)
    {
        ProgressFunction renderProgress, verifyProgress;
        if (first && progress)
        {
            const float renderStart = renderStartFor (settings);
            renderProgress = [this, renderStart] (float x) { report (renderStart + x * (kRenderEnd - renderStart)); };
            verifyProgress = [this] (float x) { report (kRenderEnd + kVerifyShare * x); };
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
                                         stats.measured, verifyError, verifyProgress, cancel)
               || fail (verifyError);
    }

    /** The last verification pass rendered these very settings into the file. */
    bool completeEarlyDelivery()
    {
        stats.maxGainReductionDb = matching.lastPass.maxGainReductionDb;
        const bool complete = early->close();
        early.reset();
        if (! complete)
            return fail (kIncompleteWriteMessage);
        return ! cancelRequested() || fail (kCancelledMessage);
    }

    /** Renders the settings' master into the audio temporary file (writer,
        optional conversion, complete close); renderProgress runs from 0 to 1
        over the render. Of stats only the gain reduction is meaningful: the
        verification of the file measures the rest. */
    bool deliverOnce (const ProgressFunction& renderProgress, juce::String& roundError)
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

        // The render streams into the writer, through the conversion where
        // there is one. It measures nothing: every figure of the delivery is
        // read from the written file by its verification.
        const float renderShare = delivery.resampling ? convertedShare (settings) : 1.0f;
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
        }
        return closeDelivery (writer, rendered, roundError);
    }

    bool closeDelivery (DeliveryWriter& writer, bool rendered, juce::String& roundError) const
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

    /** Lowers the limiter's working ceiling by the excess and a margin and
        brings the loudness back to where matching put it. */
    bool correct (float excessDb)
    {
        auto& workingCeilingDb = settings.useTruePeak ? settings.ceilingDb : settings.emergencyCeilingDb;
        workingCeilingDb -= excessDb + ExportPipeline::kCorrectionMarginDb;
        correctionDb += excessDb + ExportPipeline::kCorrectionMarginDb;
        if (! settings.normalizeActive)
            return true;
        juce::String matchError;
        return LoudnessMatcher::refine (source, sourceRate, settings, matchError, cancel, {}, sharedCache, matching,
                                        passSink)
               || fail (matchFailure (matchError));
    }

    juce::String overCeilingMessage() const
    {
        const auto peak = juce::String (stats.measured.truePeak, 2);
        return settings.useTruePeak ? "The encoded master exceeds your true-peak ceiling (" + peak
                                          + " dBTP). Lower the ceiling or choose WAV and export again."
                                    : "The encoded master exceeds the 0.0 dBTP emergency ceiling (" + peak
                                          + " dBTP). Choose WAV and export again.";
    }

    const juce::AudioBuffer<float>& source;
    const double sourceRate;
    ParameterState& settings;
    const ExportOptions& options;
    juce::String& error;
    const ProgressFunction& progress;
    const CancelFunction& cancel;

    float requestedCeilingDb = 0.0f;
    float heldCeilingDb = 0.0f;
    Delivery delivery;
    PendingFiles files;
    std::optional<DeliveryWriter> early; // a delivery written by a verification pass
    LoudnessMatcher::PassSink passSink;
    PreGainCache cache;
    PreGainCache* const sharedCache;
    LoudnessMatcher::Outcome matching;
    RenderStats stats;
    float correctionDb = 0.0f;
};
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

bool ExportPipeline::run (const juce::AudioBuffer<float>& source, double sourceRate, const juce::String& sourceName,
                          ParameterState settings, const ExportOptions& options, juce::String& error,
                          const ProgressFunction& progress, const CancelFunction& cancel, bool reuseBeforeGain,
                          ExportOutcome* delivered)
{
    if (! (sourceRate > 0.0) || source.getNumSamples() < 1 || source.getNumChannels() < 1)
    {
        error = kNoMusicMessage;
        return false;
    }
    if (juce::String detail;
        ! checkLength (options.format, options.targetSampleRate, sourceRate, source.getNumSamples(), error, detail))
        return false;

    ExportRun exportRun (source, sourceRate, settings, options, error, progress, cancel, reuseBeforeGain);
    if (! exportRun.match() || ! exportRun.deliverAndCorrect())
        return false;
    const auto outcome = exportRun.outcome();
    if (! exportRun.writeReport (outcome, sourceName) || ! exportRun.place())
        return false;

    if (delivered != nullptr)
        *delivered = outcome;
    exportRun.report (1.0f);
    return true;
}

} // namespace lathewise
