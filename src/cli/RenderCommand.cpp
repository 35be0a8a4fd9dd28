#include "RenderCommand.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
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
#include "render/ExportRun.h"
#include "render/LossyEncoders.h"
#include "render/OfflineRenderer.h"
#include "render/ReleaseExport.h"
#include "io/HiddenTemporaryFile.h"
#include "io/PlacedFiles.h"
#include "io/JsonWriter.h"
#include "io/TextFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

/** Whether anything is at file's name: a file, a folder, or a symbolic link
    even when it leads nowhere (a move onto it would be refused, or would write
    where the link points). */
bool occupied (const juce::File& file)
{
    struct stat status
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0;
}

/** The side file that a render found taken at placement: someone created it
    while the song was rendering. */
juce::String appeared (const juce::File& file)
{
    return file.getFullPathName() + " appeared while the master was rendering";
}

/** Why file cannot be one the render writes, or empty when it can. */
juce::String obstacle (const juce::File& file, const RequestContext& context)
{
    const auto path = file.getFullPathName();
    if (file == context.inputFile)
        return path + " is the input file";
    if (file == context.lockFile)
        return path + " is the job's lock file";
    if (occupied (file))
        return path + " already exists";
    if (! HiddenTemporaryFile::nameFits (file))
        return file.getFileName() + " is longer than " + juce::String (HiddenTemporaryFile::kMaxNameBytes) + " bytes";
    return {};
}

/** The render writes each delivery, its report and the result file and
    nothing else, so none of them may hold anything yet (a host's "Track.json"
    beside "Track.mp3" is not replaced by mastering to "Track.wav"), be the
    source or the job's lock, or have a name too long to exist. The outputs'
    extensions were checked with the request. */
void checkDestinations (const RequestContext& context)
{
    for (const auto& file : RenderCommand::filesWritten (context.request))
        if (const auto why = obstacle (file, context); why.isNotEmpty())
            throw RequestFailure (kDestinationMessage, why);
}

/** Why nothing can be created in folder, asked of the system once the
    renderer could not create its file there; empty when a file can be made. */
juce::String whyNoFileIn (const juce::File& folder)
{
    const auto probe = HiddenTemporaryFile::beside (folder.getChildFile ("master"));
    const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot create a file in " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno));
    ::close (fd);
    probe.deleteFile();
    return {};
}

/** The detail of a failed render: the output's folder that could not be
    made, or why no file can be created in it. */
juce::String whyRenderFailed (const juce::File& output, const juce::Result& folder, const juce::String& error)
{
    const auto parent = output.getParentDirectory();
    if (folder.failed())
    {
        // The library's text is that of the first ancestor it could not make
        // ("File exists" for a file in the way); the folder's own is clearer.
        const bool made = ::mkdir (parent.getFullPathName().toRawUTF8(), 0777) == 0;
        return "cannot create the folder " + parent.getFullPathName() + ": "
               + (made ? folder.getErrorMessage() : juce::String (std::strerror (errno)));
    }
    if (error == FfmpegAudioWriter::kCannotCreateFileMessage)
        return whyNoFileIn (parent);
    if (error == ExportPipeline::kCannotPlaceMasterMessage && occupied (output))
        return appeared (output);
    if (const auto report = OfflineRenderer::reportFileFor (output);
        error == ExportPipeline::kReportNotSavedMessage && occupied (report))
        return appeared (report);
    if (const auto picture = TimelinePicture::fileFor (output);
        error == ExportRun::kPictureNotSavedMessage && occupied (picture))
        return appeared (picture);
    return {};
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
    OfflineRenderer::Options options;
    options.outputFile = delivery.output;
    options.writeReport = true;
    options.presetName = context.text ("presetName");
    options.metadata = context.audio.getMetadata();
    if (const auto title = context.text ("title"); title.isNotEmpty())
        options.metadata.title = TrackMetadata::bounded (title);
    if (const auto artist = context.text ("artist"); artist.isNotEmpty())
        options.metadata.artist = TrackMetadata::bounded (artist);
    options.targetSampleRate = delivery.sampleRate;
    options.format = delivery.kind;
    options.qualityIndex = delivery.qualityIndex;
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
juce::var resultFor (const RequestContext& context, const std::vector<DeliveryRequest::Delivery>& deliveries,
                     const std::vector<ExportOutcome>& verified)
{
    const auto& first = verified.front();
    auto result = object ({{"event", "result"},
                           {"output", deliveries.front().output.getFullPathName()},
                           {"analysis", AnalyzeCommand::analysis (first.stats.measured, kDeliveredChannels)},
                           {"parameters", context.settings.toVar()},
                           {"duration", durationOf (first)},
                           {"sampleRate", first.sampleRate},
                           {"channels", kDeliveredChannels},
                           {"message", kReadyMessage},
                           {"outcome", first.toVar()}});
    if (DeliveryRequest::isList (context.request))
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

/** The result object as multi-line JSON (CR LF line ends), written to a
    hidden temporary file and placed at the ".json" path, which it never
    replaces. */
bool placeResultFile (const juce::File& file, const juce::var& result, PlacedFiles& placement, juce::String& detail)
{
    juce::TemporaryFile temp (file, HiddenTemporaryFile::beside (file));
    if (! TextFileWriter::writeInto (temp.getFile(), JsonWriter::toString (result, false), nullptr, detail))
        return false;
    if (placement.place (temp.getFile(), file))
        return true;
    detail = occupied (file) ? appeared (file) : "the finished file could not be moved onto " + file.getFullPathName();
    return false;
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
        throw RequestFailure (error, whyRenderFailed (delivery.output, folder, error));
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
    const auto why = whyRenderFailed (delivery.output, folders[static_cast<size_t> (failed)], error);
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
    const auto result = resultFor (context, deliveries, verified);

    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);
    if (juce::String detail; ! placeResultFile (DeliveryRequest::resultFileFor (deliveries), result, placement, detail))
        throw RequestFailure (kResultFileMessage, detail);
    placement.keep();
    emit (result);
}
} // namespace lathewise
