#include "RenderCommand.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "DeliveryFiles.h"
#include "DeliveryRequest.h"
#include "EventLine.h"
#include "PhaseProgress.h"
#include "PictureRequest.h"
#include "ReferenceTrack.h"
#include "RequestFailure.h"
#include "TimelineMember.h"
#include "core/EngineVersion.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/LossyEncoders.h"
#include "render/OfflineRenderer.h"
#include "render/ReleaseExport.h"
#include "io/PlacedFiles.h"
#include "io/JsonWriter.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr const char* kDestinationMessage = RenderCommand::kDestinationMessage;
/** A cancel before the result file is placed takes the master and its report
    back out: the delivery is whole or absent. */
constexpr const char* kCancelledMessage = DeliveryVerifier::kCancelledMessage;
constexpr const char* kResultFileMessage =
    "The master and its session report could not be saved completely. No partial files were kept.";
/** Every master is delivered as stereo. */
constexpr int kDeliveredChannels = 2;
constexpr const char* kReadyMessage = "Master ready. Compare Before and After, then export.";
constexpr float kMinProgressStep = 0.005f;
constexpr const char* kListeningWithReferenceMessage = ReferenceTrack::kListeningMessage;
/** The measurement's lines: one at least every kListeningStep of it, at most
    kListeningQuietSec apart while it moves. */
constexpr double kListeningStep = 0.1;
constexpr double kListeningQuietSec = 0.25;

/** The render writes each delivery, its report and the result file and
    nothing else, so none of them may hold anything yet (a host's "Track.json"
    beside "Track.mp3" is not replaced by mastering to "Track.wav"), be the
    source or the job's lock, or have a name too long to exist. The outputs'
    extensions were checked with the request. */
void checkDestinations (const RequestContext& context)
{
    for (const auto& file : RenderCommand::filesWritten (context.request))
        if (const auto why = DeliveryFiles::obstacle (file, {context.inputFile}, context.lockFile); why.isNotEmpty())
            throw RequestFailure (kDestinationMessage, why);
}

/** What was measured before the render, with a reference track: the
    comparison each delivery is measured against, and the song's own
    timeline, which the render then need not read again. */
struct BeforeRender
{
    std::optional<ReferenceComparison> reference;
    std::optional<Timeline::Stream> songTimeline;
};

OfflineRenderer::Options optionsFor (const RequestContext& context, const DeliveryRequest::Delivery& delivery,
                                     const BeforeRender& before)
{
    auto metadata = context.audio.getMetadata();
    if (const auto title = context.text ("title"); title.isNotEmpty())
        metadata.title = TrackMetadata::bounded (title);
    if (const auto artist = context.text ("artist"); artist.isNotEmpty())
        metadata.artist = TrackMetadata::bounded (artist);
    auto options = RenderCommand::deliveryOptions (delivery, metadata, context.text ("presetName"));
    options.reference = before.reference;
    options.sourceTimeline = before.songTimeline;
    options.writePicture = PictureRequest::isAsked (context.request);
    return options;
}

double durationOf (const ExportOutcome& verified)
{
    return static_cast<double> (verified.frames) / verified.sampleRate;
}

/** The song over time as one delivery decodes: its "picture" (the file's
    path, when one was drawn) and its "timeline", the source in it unless
    withSource is false (a delivery's entry, the result's own source standing
    at the top). */
void addTimeline (juce::var& result, const ExportOutcome& verified, bool withSource)
{
    auto* members = result.getDynamicObject();
    if (verified.picture.has_value())
        members->setProperty ("picture", verified.picture->getFullPathName());
    members->setProperty ("timeline", TimelineMember::toVar (verified.timeline, withSource));
}

/** One entry of a result's "deliveries": the figures of that delivery's
    verification. */
juce::var deliveryEntry (const juce::File& output, const ExportOutcome& verified)
{
    return object ({{"output", output.getFullPathName()},
                    {"analysis", AnalyzeCommand::analysis (verified.stats.measured, kDeliveredChannels)},
                    {"duration", durationOf (verified)},
                    {"sampleRate", verified.sampleRate},
                    {"channels", kDeliveredChannels},
                    {"outcome", verified.toVar()}});
}

/** The result line and file. The figures are those of each delivery's
    verification, which decoded and measured these very bytes block by block
    before they were moved into place: reading them once more would only
    repeat it, and a long delivery decoded whole would not fit where its render
    did. The first delivery's stand at the top, as a render of one output has
    them; a list has every delivery's under "deliveries" as well. */
juce::var resultFor (const ParameterState& settings, const std::vector<DeliveryRequest::Delivery>& deliveries,
                     bool isList, const std::vector<ExportOutcome>& verified)
{
    const auto& first = verified.front();
    auto result = object ({{"event", "result"},
                           {"output", deliveries.front().output.getFullPathName()},
                           {"analysis", AnalyzeCommand::analysis (first.stats.measured, kDeliveredChannels)},
                           {"parameters", settings.toVar()},
                           {"duration", durationOf (first)},
                           {"sampleRate", first.sampleRate},
                           {"channels", kDeliveredChannels},
                           {"message", kReadyMessage},
                           {"outcome", first.toVar()}});
    if (isList)
    {
        juce::Array<juce::var> list;
        for (size_t i = 0; i < deliveries.size(); ++i)
        {
            auto entry = deliveryEntry (deliveries[i].output, verified[i]);
            addTimeline (entry, verified[i], false);
            list.add (entry);
        }
        result.getDynamicObject()->setProperty ("deliveries", list);
    }
    addTimeline (result, first, true);
    result.getDynamicObject()->setProperty ("version", EngineVersion::text());
    return result;
}

/** Where the render starts on the host's bar: later when a reference was measured first. */
double renderFrom (const RequestContext& context)
{
    return context.reference != nullptr ? RenderCommand::kRenderFromWithReference : RenderCommand::kRenderFrom;
}

/** With a reference track: the song and the reference measured before the
    render, so that each delivery's verification can compare its decoded
    audio with the reference and tell how far the song was before. */
BeforeRender measureReference (RequestContext& context)
{
    if (context.reference == nullptr)
        return {};
    auto& reference = *context.reference;
    emitProgress (kListeningWithReferenceMessage, RenderCommand::kReferenceListeningFrom);
    PhaseProgress listening (kListeningWithReferenceMessage, RenderCommand::kReferenceListeningFrom,
                             RenderCommand::kRenderFromWithReference - 0.005, kListeningStep, kListeningQuietSec);
    const auto measured = reference.measure (
        context.audio, [&listening] (float share) { listening (share); }, kCancelledMessage);
    reference.clear();

    return {ReferenceComparison::of (reference.getFile().getFileName(), measured.referenceTone, measured.reference.lufs,
                                     measured.songTone),
            measured.songTimeline};
}

/** The master of a render of one "output", as it has always been delivered. */
ExportOutcome renderOne (RequestContext& context, const DeliveryRequest::Delivery& delivery, const juce::Result& folder,
                         PlacedFiles& placement, const BeforeRender& before)
{
    auto options = optionsFor (context, delivery, before);
    options.placement = &placement;
    juce::String error;
    RenderCommand::ProgressRelay relay (context.settings.normalizeActive, OfflineRenderer::kMatchingProgressEnd,
                                        OfflineRenderer::kRenderProgressEnd, renderFrom (context));
    ExportOutcome verified;
    if (! OfflineRenderer::render (
            context.audio, context.settings, options, error, [&relay] (float x) { relay (x); },
            [] { return cancelled.load(); }, &verified))
        throw RequestFailure (error, DeliveryFiles::whyRenderFailed (delivery.output, folder, error));
    return verified;
}

/** Every delivery of a "deliveries" list from one run of the chain, all
    verified before any is placed. A failure names the delivery it concerns. */
std::vector<ExportOutcome> renderList (RequestContext& context,
                                       const std::vector<DeliveryRequest::Delivery>& deliveries,
                                       const std::vector<juce::Result>& folders, PlacedFiles& placement,
                                       const BeforeRender& before)
{
    std::vector<ExportOptions> options;
    for (const auto& delivery : deliveries)
        options.push_back (optionsFor (context, delivery, before));
    juce::String error;
    int failed = -1;
    RenderCommand::ProgressRelay relay (context.settings.normalizeActive, ReleaseExport::kMatchingProgressEnd,
                                        ReleaseExport::renderProgressEndFor (static_cast<int> (deliveries.size())),
                                        renderFrom (context));
    std::vector<ExportOutcome> verified;
    if (ReleaseExport::run (
            context.audio.getBuffer(), context.audio.getSampleRate(), context.audio.getDisplayName(), context.settings,
            options, placement, verified, error, failed, [&relay] (float x) { relay (x); },
            [] { return cancelled.load(); }))
        return verified;
    if (failed < 0 || failed >= static_cast<int> (deliveries.size()))
        throw RequestFailure (error);
    const auto& delivery = deliveries[static_cast<size_t> (failed)];
    const auto why = DeliveryFiles::whyRenderFailed (delivery.output, folders[static_cast<size_t> (failed)], error);
    throw RequestFailure (error, "delivery " + juce::String (failed + 1) + " (" + delivery.output.getFullPathName()
                                     + ")" + (why.isEmpty() ? juce::String() : ": " + why));
}
} // namespace

void RenderCommand::ProgressRelay::operator() (float x)
{
    if (x < 1.0f && x - last < kMinProgressStep)
        return;
    last = x;
    const char* message = (x < matchingEnd && matching) ? "Measuring and matching loudness"
                          : x < renderEnd               ? "Rendering full-quality master"
                                                        : "Verifying the delivered audio";
    emitProgress (message, from + (kRenderTo - from) * static_cast<double> (x));
}

void RenderCommand::checkRequest (const juce::var& request)
{
    DeliveryRequest::read (request);
}

bool RenderCommand::checkLength (const juce::var& request, const juce::AudioFormatReader& source, juce::String& error,
                                 juce::String& detail)
{
    for (const auto& delivery : DeliveryRequest::read (request))
        if (! ExportPipeline::checkLength (delivery.kind, delivery.sampleRate, source.sampleRate,
                                           source.lengthInSamples, error, detail))
        {
            if (DeliveryRequest::isList (request))
                detail = delivery.output.getFileName() + ": " + detail;
            return false;
        }
    return true;
}

ExportOptions RenderCommand::deliveryOptions (const DeliveryRequest::Delivery& delivery, const TrackMetadata& metadata,
                                              const juce::String& presetName)
{
    ExportOptions options;
    options.outputFile = delivery.output;
    options.writeReport = true;
    options.presetName = presetName;
    options.metadata = metadata;
    options.targetSampleRate = delivery.sampleRate;
    options.format = delivery.kind;
    options.qualityIndex = delivery.qualityIndex;
    return options;
}

juce::var RenderCommand::resultOf (const ParameterState& settings,
                                   const std::vector<DeliveryRequest::Delivery>& deliveries, bool isList,
                                   const std::vector<ExportOutcome>& verified)
{
    return resultFor (settings, deliveries, isList, verified);
}

juce::Array<juce::File> RenderCommand::filesWritten (const juce::var& request)
{
    return DeliveryRequest::filesWritten (request);
}

void RenderCommand::run (RequestContext& context)
{
    const auto deliveries = DeliveryRequest::read (context.request);
    checkDestinations (context);
    // The renderer reports what it cannot write; a folder that could not be
    // made is the reason it gives none for.
    std::vector<juce::Result> folders;
    for (const auto& delivery : deliveries)
        folders.push_back (delivery.output.getParentDirectory().createDirectory());

    // The deliveries, their reports and the result file are one delivery,
    // complete once the result file is placed: a failure or a cancel before
    // that takes back what was placed (the destructor), and after it nothing
    // stops the job from reporting its result.
    const auto before = measureReference (context);
    PlacedFiles placement;
    const auto verified =
        DeliveryRequest::isList (context.request)
            ? renderList (context, deliveries, folders, placement, before)
            : std::vector<ExportOutcome>{renderOne (context, deliveries.front(), folders.front(), placement, before)};
    context.audio.clear();
    const auto result = resultFor (context.settings, deliveries, DeliveryRequest::isList (context.request), verified);

    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);
    if (juce::String detail; ! DeliveryFiles::placeText (DeliveryRequest::resultFileFor (deliveries),
                                                         JsonWriter::toString (result, false), placement, detail))
        throw RequestFailure (kResultFileMessage, detail);
    placement.keep();
    emit (result);
}
} // namespace lathewise
