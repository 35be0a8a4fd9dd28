#include "RenderCommand.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "EventLine.h"
#include "RequestFailure.h"
#include "core/EngineVersion.h"
#include "render/DeliveryVerifier.h"
#include "render/ExportPipeline.h"
#include "render/LossyEncoders.h"
#include "render/OfflineRenderer.h"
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
constexpr const char* kRateMessageStart = "The sample rate must be one of ";

/** What the destination's extension and the optional "quality" and
    "sampleRate" ask for; absent members keep the 24-bit (or first) quality and
    the source rate. */
struct Delivery
{
    ExportFormat::Kind kind = ExportFormat::Kind::Wav;
    int qualityIndex = 0;
    double sampleRate = 0.0;
};

/** A JSON number with a whole value in range; anything else (text, a
    fraction, true) is not. */
bool wholeNumber (const juce::var& value, double low, double high, double& number)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    number = static_cast<double> (value);
    return std::isfinite (number) && number == std::floor (number) && number >= low && number <= high;
}

juce::String qualityMessage (ExportFormat::Kind kind)
{
    const auto& options = ExportFormat::qualityOptions (kind);
    juce::StringArray choices;
    for (size_t i = 0; i < options.size(); ++i)
        choices.add (juce::String (static_cast<int> (i)) + " (" + options[i].label + ")");
    const auto last = choices[choices.size() - 1];
    choices.remove (choices.size() - 1);
    return "The quality must be " + choices.joinIntoString (", ") + " or " + last + " when delivering "
           + ExportFormat::label (kind) + ".";
}

juce::String rateMessage()
{
    juce::StringArray rates;
    for (const int rate : ExportFormat::deliveryRates())
        rates.add (juce::String (rate));
    const auto last = rates[rates.size() - 1];
    rates.remove (rates.size() - 1);
    return kRateMessageStart + rates.joinIntoString (", ") + " or " + last + " Hz.";
}

/** The member as the request wrote it, for a detail: "2.5", "\"high\"". */
juce::String asWritten (const juce::var& value)
{
    return JsonWriter::toString (value, true);
}

Delivery deliveryFor (const juce::var& request)
{
    const auto output = RequestContext::pathFromText (RequestContext::textOf (request, "output"));
    Delivery delivery;
    if (output == juce::File())
        throw RequestFailure (kDestinationMessage, "the request names no output file");
    if (! ExportFormat::kindForExtension (output.getFileExtension(), delivery.kind))
        throw RequestFailure (kDestinationMessage,
                              output.getFullPathName() + " does not end in .wav, .flac, .mp3 or .m4a");

    juce::String error, detail;
    if (! LossyEncoders::checkSupported (delivery.kind, error, detail))
        throw RequestFailure (error, detail);

    double number = 0.0;
    if (const auto& quality = request["quality"]; ! quality.isVoid())
    {
        const auto count = static_cast<double> (ExportFormat::qualityOptions (delivery.kind).size());
        if (! wholeNumber (quality, 0.0, count - 1.0, number))
            throw RequestFailure (qualityMessage (delivery.kind), "the request's quality is " + asWritten (quality));
        delivery.qualityIndex = static_cast<int> (number);
    }
    if (const auto& rate = request["sampleRate"]; ! rate.isVoid())
    {
        const auto& rates = ExportFormat::deliveryRates();
        if (! wholeNumber (rate, 0.0, rates.back(), number)
            || std::find (rates.begin(), rates.end(), static_cast<int> (number)) == rates.end())
            throw RequestFailure (rateMessage(), "the request's sampleRate is " + asWritten (rate));
        delivery.sampleRate = number;
    }
    return delivery;
}

constexpr float kMinProgressStep = 0.005f;
constexpr float kMatchingEnd = OfflineRenderer::kMatchingProgressEnd;
constexpr float kRenderEnd = OfflineRenderer::kRenderProgressEnd;

juce::File resultFileFor (const juce::File& output)
{
    return output.withFileExtension (".json");
}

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

/** The render writes the audio, its report and its result file and nothing
    else, so none of the three may hold anything yet (a host's "Track.json"
    beside "Track.mp3" is not replaced by mastering to "Track.wav"), be the
    source or the job's lock, or have a name too long to exist. The output's
    extension was checked with the request. */
juce::File checkedDestination (const RequestContext& context)
{
    for (const auto& file : RenderCommand::filesWritten (context.request))
        if (const auto why = obstacle (file, context); why.isNotEmpty())
            throw RequestFailure (kDestinationMessage, why);
    return RequestContext::pathFromText (context.text ("output"));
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
    return {};
}

OfflineRenderer::Options optionsFor (const RequestContext& context, const juce::File& output, const Delivery& delivery)
{
    OfflineRenderer::Options options;
    options.outputFile = output;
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
    return options;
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
} // namespace

void RenderCommand::ProgressRelay::operator() (float x)
{
    if (x < 1.0f && x - last < kMinProgressStep)
        return;
    last = x;
    const char* message = (x < kMatchingEnd && matching) ? "Measuring and matching loudness"
                          : x < kRenderEnd               ? "Rendering full-quality master"
                                                         : "Verifying the delivered audio";
    emitProgress (message, 0.04 + 0.92 * static_cast<double> (x));
}

void RenderCommand::checkRequest (const juce::var& request)
{
    deliveryFor (request);
}

bool RenderCommand::checkLength (const juce::var& request, const juce::AudioFormatReader& source, juce::String& error,
                                 juce::String& detail)
{
    const auto delivery = deliveryFor (request);
    return ExportPipeline::checkLength (delivery.kind, delivery.sampleRate, source.sampleRate, source.lengthInSamples,
                                        error, detail);
}

juce::Array<juce::File> RenderCommand::filesWritten (const juce::var& request)
{
    const auto output = RequestContext::pathFromText (RequestContext::textOf (request, "output"));
    return {output, resultFileFor (output), OfflineRenderer::reportFileFor (output)};
}

void RenderCommand::run (RequestContext& context)
{
    const auto delivery = deliveryFor (context.request);
    const auto output = checkedDestination (context);
    // The renderer reports what it cannot write; a folder that could not be
    // made is the reason it gives none for.
    const auto folder = output.getParentDirectory().createDirectory();

    // The master, its report and its result file are one delivery, complete
    // once the result file is placed: a failure or a cancel before that takes
    // back what was placed (the destructor), and after it nothing stops the
    // job from reporting its result.
    PlacedFiles placement;
    auto options = optionsFor (context, output, delivery);
    options.placement = &placement;
    juce::String error;
    ProgressRelay relay (context.settings.normalizeActive);
    ExportOutcome verified;
    if (! OfflineRenderer::render (
            context.audio, context.settings, options, error, [&relay] (float x) { relay (x); },
            [] { return cancelled.load(); }, &verified))
        throw RequestFailure (error, whyRenderFailed (output, folder, error));

    // The figures are those of the delivered file's verification, which
    // decoded and measured these very bytes block by block before they were
    // moved into place: reading them once more would only repeat it, and a
    // long delivery decoded whole would not fit where its render did.
    context.audio.clear();
    const auto& measured = verified.stats.measured;
    const auto result = object ({{"event", "result"},
                                 {"output", output.getFullPathName()},
                                 {"analysis", AnalyzeCommand::analysis (measured, kDeliveredChannels)},
                                 {"parameters", context.settings.toVar()},
                                 {"duration", static_cast<double> (verified.frames) / verified.sampleRate},
                                 {"sampleRate", verified.sampleRate},
                                 {"channels", kDeliveredChannels},
                                 {"message", kReadyMessage},
                                 {"outcome", verified.toVar()},
                                 {"version", EngineVersion::text()}});

    if (cancelled.load())
        throw RequestFailure (kCancelledMessage);
    if (juce::String detail; ! placeResultFile (resultFileFor (output), result, placement, detail))
        throw RequestFailure (kResultFileMessage, detail);
    placement.keep();
    emit (result);
}
} // namespace lathewise
