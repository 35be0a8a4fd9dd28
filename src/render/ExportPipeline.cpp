// The export pipeline: renders into a hidden temporary file beside the
// destination, verifies the written file by decoding it, writes the report,
// and only then moves both into place.
#include "ExportPipeline.h"

#include "core/EngineLimits.h"
#include "io/PlacedFiles.h"
#include "render/ExportRun.h"
#include "render/OfflineResampler.h"
#include "render/PreGainCache.h"
#include "render/SourceTimeline.h"

#include <cmath>
#include <optional>

namespace lathewise
{
namespace
{
constexpr double kMaxLossyRateHz = 48000.0;
constexpr double kSameRateToleranceHz = 1.0e-6;

constexpr float kProgressWithoutMatching = 0.1f;
/** Where the bar stands once a converted master is written; closing the
    file (an encoder's last frames and trailer) takes it on to the render's end. */
constexpr float kConvertedProgress = 0.88f;
constexpr float kVerifyShare = 0.09f;

/** The export's progress scale: matching, then the delivery render (from
    where matching ends, or at once without it), then verification. */
ExportRun::ProgressScale progressScaleFor (const ParameterState& settings)
{
    ExportRun::ProgressScale scale;
    scale.matchingEnd = ExportPipeline::kMatchingProgressEnd;
    scale.withoutMatching = kProgressWithoutMatching;
    scale.renderStart = settings.normalizeActive ? ExportPipeline::kMatchingProgressEnd : kProgressWithoutMatching;
    scale.renderEnd = ExportPipeline::kRenderProgressEnd;
    scale.converted = kConvertedProgress;
    scale.verifyShare = kVerifyShare;
    return scale;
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

    std::optional<SourceTimeline> sourceTimeline;
    if (options.readsTimeline())
        sourceTimeline.emplace (source, sourceRate, TimelineGrid::forSong (source.getNumSamples(), sourceRate),
                                options.sourceTimeline);
    PreGainCache cache;
    ExportRun exportRun (source, sourceRate, settings, options, reuseBeforeGain ? &cache : nullptr, progress, cancel,
                         progressScaleFor (settings));
    PlacedFiles ownPlacement;
    auto& placement = options.placement != nullptr ? *options.placement : ownPlacement;
    if (! exportRun.match() || ! exportRun.deliverAndCorrect())
    {
        error = exportRun.getError();
        return false;
    }
    auto outcome = exportRun.outcome();
    if (sourceTimeline.has_value())
        outcome.timeline.source = sourceTimeline->take();
    if (! exportRun.writeReport (outcome, sourceName) || ! exportRun.writePicture (outcome, sourceName)
        || ! exportRun.place (placement))
    {
        error = exportRun.getError();
        return false;
    }
    ownPlacement.keep();

    if (delivered != nullptr)
        *delivered = outcome;
    exportRun.report (1.0f);
    return true;
}

} // namespace lathewise
