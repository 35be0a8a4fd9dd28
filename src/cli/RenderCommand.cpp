#include "RenderCommand.h"

#include "AnalyzeCommand.h"
#include "Cancellation.h"
#include "EventLine.h"
#include "RequestFailure.h"
#include "render/OfflineRenderer.h"
#include "io/HiddenTemporaryFile.h"
#include "io/JsonWriter.h"
#include "io/TextFileWriter.h"

#include <algorithm>
#include <cmath>

namespace lathewise
{
namespace
{
constexpr const char* kDestinationMessage = "Use a new WAV destination; existing music is never overwritten.";
constexpr const char* kCancelledAfterRenderMessage =
    "Cancelled. A completed render may be present in the session folder.";
constexpr const char* kResultFileMessage = "Audio is saved, but its session report could not be written.";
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

Delivery deliveryFor (const RequestContext& context, const juce::File& output)
{
    Delivery delivery;
    ExportFormat::kindForExtension (output.getFileExtension(), delivery.kind);

    double number = 0.0;
    if (const auto& quality = context.request["quality"]; ! quality.isVoid())
    {
        const auto count = static_cast<double> (ExportFormat::qualityOptions (delivery.kind).size());
        if (! wholeNumber (quality, 0.0, count - 1.0, number))
            throw RequestFailure (qualityMessage (delivery.kind));
        delivery.qualityIndex = static_cast<int> (number);
    }
    if (const auto& rate = context.request["sampleRate"]; ! rate.isVoid())
    {
        const auto& rates = ExportFormat::deliveryRates();
        if (! wholeNumber (rate, 0.0, rates.back(), number)
            || std::find (rates.begin(), rates.end(), static_cast<int> (number)) == rates.end())
            throw RequestFailure (rateMessage());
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

/** The render writes the audio, its report and its result file and nothing
    else, so none of the three may hold anything yet (a host's "Track.json"
    beside "Track.mp3" is not replaced by mastering to "Track.wav"), be the
    source or the job's lock, or have a name too long to exist. */
juce::File checkedDestination (const RequestContext& context)
{
    const auto output = RequestContext::pathFromText (context.text ("output"));
    ExportFormat::Kind kind;
    bool usable = output != juce::File() && ExportFormat::kindForExtension (output.getFileExtension(), kind);
    for (const auto& file : {output, resultFileFor (output), OfflineRenderer::reportFileFor (output)})
        usable = usable && ! file.exists() && file != context.inputFile && file != context.lockFile
                 && HiddenTemporaryFile::nameFits (file);
    if (! usable)
        throw RequestFailure (kDestinationMessage);
    return output;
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
    temporary file and moved onto the ".json" path. */
bool writeResultFile (const juce::File& file, const juce::var& result)
{
    return TextFileWriter::replaceWithText (file, JsonWriter::toString (result, false), nullptr);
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

void RenderCommand::run (RequestContext& context)
{
    const auto output = checkedDestination (context);
    const auto delivery = deliveryFor (context, output);
    output.getParentDirectory().createDirectory(); // the renderer reports what it cannot write

    juce::String error;
    ProgressRelay relay (context.settings.normalizeActive);
    OfflineRenderer::RenderStats verified;
    if (! OfflineRenderer::render (
            context.audio, context.settings, optionsFor (context, output, delivery), error,
            [&relay] (float x) { relay (x); }, [] { return cancelled.load(); }, &verified))
        throw RequestFailure (error);

    // The delivered file is read once more, as it lies at its place, and
    // measured as it is decoded, without holding it.
    // A compressed delivery is decoded as it opens, so the decode answers a
    // cancel as the measurement does.
    context.audio.clear();
    AudioFileManager formats;
    formats.setCancelFlag (&cancelled);
    const auto delivered = formats.createReaderFor (output);
    LoudnessAnalyzer::Result measured;
    if (delivered == nullptr || delivered->lengthInSamples < 1
        || ! LoudnessAnalyzer::analyze (*delivered, &cancelled, StreamingMeterProcessor::kIntegrated, measured))
        throw RequestFailure (cancelled.load() ? kCancelledAfterRenderMessage : AudioFileManager::kDamagedFileMessage);
    // The delivered master's true peak is the precise reading of its
    // verification, the one its report gives.
    measured.truePeak = verified.measured.truePeak;
    if (cancelled.load())
        throw RequestFailure (kCancelledAfterRenderMessage);

    const auto result =
        object ({{"event", "result"},
                 {"output", output.getFullPathName()},
                 {"analysis", AnalyzeCommand::analysis (measured, static_cast<int> (delivered->numChannels))},
                 {"parameters", context.settings.toVar()},
                 {"duration", static_cast<double> (delivered->lengthInSamples) / delivered->sampleRate},
                 {"sampleRate", delivered->sampleRate},
                 {"channels", kDeliveredChannels},
                 {"message", kReadyMessage}});

    if (! writeResultFile (resultFileFor (output), result))
        throw RequestFailure (kResultFileMessage);
    emit (result);
}
} // namespace lathewise
